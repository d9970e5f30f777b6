# Sourced by the build, test and demo scripts: they run under a UTF-8 locale whatever the
# caller's is (a fresh system may have none set). Qt writes the legacy window title in the
# locale's encoding, so tools that match the Vietnamese titles (xdotool) fail under "C"; Wine
# maps non-ASCII file names only under a UTF-8 locale.

# The name of an installed UTF-8 locale, C.UTF-8 when there is one; empty when none is.
noru_utf8_locale_name() {
    local all line first=""
    all=$(locale -a 2>/dev/null) || all=""
    while IFS= read -r line; do
        case "$line" in
            [Cc].[Uu][Tt][Ff]8 | [Cc].[Uu][Tt][Ff]-8)
                echo C.UTF-8
                return 0
                ;;
            *.[Uu][Tt][Ff]8 | *.[Uu][Tt][Ff]-8)
                [ -n "$first" ] || first=$line
                ;;
        esac
    done <<<"$all"
    echo "$first"
}

noru_use_utf8_locale() {
    local name
    name=$(noru_utf8_locale_name)
    if [ -z "$name" ]; then
        echo "locale.sh: no UTF-8 locale installed (tools/setup.sh installs 'locales' and" \
            "generates C.UTF-8); tests that use Vietnamese names may fail" >&2
        return 0
    fi
    export LANG=$name LC_ALL=$name
}

noru_use_utf8_locale
