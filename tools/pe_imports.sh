# shellcheck shell=bash
# Sourced by the packaging scripts: which DLLs of a folder a set of Windows programs needs.
# OBJDUMP names the mingw objdump (default x86_64-w64-mingw32-objdump).

# The DLL names a PE file imports, as written in its import table.
pe_imports() { # file
    "${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        tr -d '\r'
}

# Sets the array pe_closure to the given files (relative to FOLDER) and every DLL of FOLDER's
# top level they import, directly or through another DLL, each once, in the order found.
# Windows matches DLL names without regard to case; an import not in FOLDER is taken to come
# with Windows. Fails, with the missing path in pe_missing, when a given file is not there.
# shellcheck disable=SC2034 # pe_closure and pe_missing are for the caller
pe_import_closure() { # folder, file...
    local dir=$1 rel dll n
    shift
    local -a queue=("$@")
    local -A seen=() dlls=()
    while IFS= read -r -d '' n; do
        n=${n##*/}
        dlls[${n,,}]=$n
    done < <(find "$dir" -maxdepth 1 -type f -iname '*.dll' -print0)
    pe_closure=()
    while [ ${#queue[@]} -gt 0 ]; do
        rel=${queue[0]}
        queue=("${queue[@]:1}")
        [ -n "${seen[$rel]:-}" ] && continue
        seen[$rel]=1
        if [ ! -f "$dir/$rel" ]; then
            pe_missing=$dir/$rel
            return 1
        fi
        pe_closure+=("$rel")
        while IFS= read -r dll; do
            n=${dlls[${dll,,}]:-}
            [ -n "$n" ] && queue+=("$n")
        done < <(pe_imports "$dir/$rel")
    done
    return 0
}
