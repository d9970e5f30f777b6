#include "restrictions/lock_usb.h"

#include <string>

#include "core/command_args.h"
#include "core/log.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace noru::restrictions {

namespace {
const char kUsbStorKey[] = "SYSTEM\\CurrentControlSet\\Services\\USBSTOR";
}  // namespace

bool set_usb_blocked(bool block) {
    const std::string flag = py_bool(block);
    if (!platform::registry_supported()) {
        out("[usb_block] set_usb_blocked(" + flag + ") chỉ hỗ trợ trên Windows.");
        return false;
    }
    const unsigned target = block ? 4 : 3;
    const auto r = platform::reg_set_dword(platform::RegHive::local_machine, kUsbStorKey, "Start",
                                           target, true, true);
    if (!r.ok) {
        if (r.access_denied)
            out("[usb_block] Không đủ quyền ghi registry (cần chạy bằng Admin).");
        else
            out("[usb_block] Lỗi ghi registry: " + r.error);
    }
    out("[usb_block] Set USBSTOR Start=" + std::to_string(target) + " (block=" + flag +
        (r.ok ? ") OK." : ") FAILED."));
    return r.ok;
}

}  // namespace noru::restrictions
