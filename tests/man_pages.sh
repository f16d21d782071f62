#!/usr/bin/env bash
# Renders each manual page as man(1) shows it, with groff's warnings on, and
# checks that tarvo(1) shows every command with its synopsis exactly as the
# tool's own usage listing does.
#   man_pages.sh TOOL PAGE...
set -euo pipefail
tool=$1
shift
status=0
for page in "$@"; do
  if ! warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || [[ -n $warnings ]]; then
    echo "FAIL: $page renders with warnings or errors:" >&2
    echo "$warnings" >&2
    status=1
  fi
done

tarvo_page=
for page in "$@"; do [[ $(basename "$page") == tarvo.1 ]] && tarvo_page=$page; done
[[ -n $tarvo_page ]] || { echo "FAIL: no tarvo.1 among the pages" >&2; exit 1; }
# The page as plain text, each line without its indentation. A short tag
# shares its line with the paragraph that follows it.
text=$(MANWIDTH=200 MAN_KEEP_FORMATTING= man -l "$tarvo_page" 2>/dev/null | col -b | sed 's/^ *//')
# The listing: one line per command, a tab, the word and the synopsis.
listed=0
while IFS= read -r line; do
  [[ $line == $'\t'* && $line != $'\t\t'* && $line != $'\t-'* ]] || continue
  entry=${line#$'\t'}
  listed=$((listed + 1))
  if ! awk -v e="$entry" '$0 == e || index($0, e " ") == 1 { found = 1 } END { exit !found }' <<<"$text"; then
    echo "FAIL: tarvo(1) lacks the listing's line: $entry" >&2
    status=1
  fi
done < <("$tool" help)
[[ $listed -gt 0 ]] || { echo "FAIL: the tool listed no commands" >&2; status=1; }
echo "$# pages rendered; tarvo(1) checked against $listed listed commands"
exit $status
