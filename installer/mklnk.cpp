// noru_mklnk <link.lnk> <target> [working folder] [icon file]: writes a shell link.
#include <cstdio>
#include <string>

#include "platform/shell_folders.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: noru_mklnk <link.lnk> <target> [working folder] [icon]\n");
        return 2;
    }
    noru::platform::Shortcut link;
    link.target = argv[2];
    if (argc > 3) link.working_dir = argv[3];
    if (argc > 4) link.icon = argv[4];
    link.description = "Norudesk";
    std::string err;
    if (!noru::platform::create_shortcut(argv[1], link, &err)) {
        std::fprintf(stderr, "noru_mklnk: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
