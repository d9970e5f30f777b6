#pragma once
// The build's version: year, month and a four-digit build number.

#define APP_VERSION "2026.01.0046"
