#include "watchdog.h"

int main() {
    return noru::watchdog::run();
}
