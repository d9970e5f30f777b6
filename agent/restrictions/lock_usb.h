#pragma once
// The USB storage block: the start type of the Windows USB mass-storage driver.

namespace noru::restrictions {

// Windows: USBSTOR's Start = 4 (blocked) or 3 (on demand), machine-wide, in the 64-bit view;
// true when it was written. Elsewhere it only says that it is not supported, and is false.
bool set_usb_blocked(bool block);

}  // namespace noru::restrictions
