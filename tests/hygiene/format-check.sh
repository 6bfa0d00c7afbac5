#!/usr/bin/env bash
# The C++ files of the clone against the committed .clang-format:
#   format-check.sh SOURCE_DIR [CLANG_FORMAT]
# Lists every file the formatter would change, with the lines it would change,
# and ends with 1 when there is any; 77 (skipped) without the formatter or
# outside a git checkout (a source package has no file list to check).
set -uo pipefail
src=$1
formatter=${2:-clang-format-14}
cd "$src" || exit 1
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "no $formatter: the format is not checked"
    exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "$src is no git checkout: the format is not checked"
    exit 77
fi
# The tracked files and the new ones git does not ignore, as they are now.
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' |
    sort -zu | while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done)
if [ ${#files[@]} -eq 0 ]; then
    echo "no C++ files in $src"
    exit 1
fi
# clang-format names each place it would change as FILE:LINE:COLUMN.
places=$("$formatter" --style=file --dry-run "${files[@]}" 2>&1 |
    sed -n 's/^\(.*\):\([0-9]*\):[0-9]*: \(warning\|error\): code should be clang-formatted.*/\1:\2/p')
if [ -z "$places" ]; then
    echo "${#files[@]} C++ files, all as $formatter formats them"
    exit 0
fi
count=$(printf '%s\n' "$places" | cut -d: -f1 | sort -u | wc -l)
echo "$count of ${#files[@]} C++ files are not as $formatter formats them (.clang-format):"
printf '%s\n' "$places" | awk -F: '
    seen[$0]++ { next }
    { line = $NF; file = substr($0, 1, length($0) - length(line) - 1) }
    file != last { if (last != "") print "  " last ": lines " lines; last = file; lines = line; next }
    { lines = lines ", " line }
    END { if (last != "") print "  " last ": lines " lines }'
echo "fix with: $formatter -i FILE (the lines a change touched alone: git clang-format-14)"
exit 1
