#!/usr/bin/env bash
# Follows the links of the Markdown documents below a folder and fails on one
# that points nowhere, printing each as `file:line: link`.
#   doc_links_test.sh <folder> [--exclude <folder below it>]...
# The documents are the tracked `*.md` files (`git ls-files`), or, outside a
# git work tree, every `*.md` file below the folder but `build/`. A relative
# link must name an existing file or folder; `#anchor` (alone or after a
# Markdown file) must match one of that file's headings as GitHub makes its
# anchors. http(s) and mailto links, code spans and fenced code are skipped.
set -uo pipefail

root="${1:?usage: doc_links_test.sh <folder> [--exclude <folder>]...}"
shift
root="${root%/}"
excluded=()
while [ $# -gt 0 ]; do
  case "$1" in
    --exclude)
      excluded+=("${2%/}/")
      shift 2
      ;;
    *)
      echo "unknown argument: $1" >&2
      exit 2
      ;;
  esac
done

fence='^[[:space:]]*\(```\|~~~\)'

# The documents, relative to the root, NUL-separated.
documents() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z -- '*.md'
  else
    (cd "$root" && find . \( -path ./build -o -path ./.git \) -prune -o -name '*.md' -type f -print0) |
      sed -z 's|^\./||'
  fi
}

# The anchors of a Markdown file's headings, one a line: the heading's text
# lower-cased, punctuation dropped, spaces turned to '-'; a repeated anchor
# gets -1, -2, ... as on GitHub.
declare -A anchorCache
anchors() {
  local slug list=""
  declare -A seen=()
  while IFS= read -r slug; do
    if [ -n "${seen[$slug]+set}" ]; then
      seen[$slug]=$((seen[$slug] + 1))
      slug="$slug-${seen[$slug]}"
    else
      seen[$slug]=0
    fi
    list+="$slug"$'\n'
  done < <(sed -e "/$fence/,/$fence/d" "$1" |
    sed -n '/^ \{0,3\}#\{1,6\}[[:space:]]/{
      s/^ *#*[[:space:]]*//
      s/[[:space:]]\+#\+[[:space:]]*$//
      s/[[:space:]]*$//
      s/.*/\L&/
      s/[^[:alnum:]_ -]//g
      s/ /-/g
      p
    }')
  anchorCache[$1]="$list"
}

hasAnchor() {
  [ -n "${anchorCache[$1]+set}" ] || anchors "$1"
  grep -qxF -- "$2" <<<"${anchorCache[$1]}"
}

broken=0
checked=0
while IFS= read -r -d '' doc; do
  skip=0
  for prefix in "${excluded[@]}"; do
    [[ "$doc" == "$prefix"* ]] && skip=1
  done
  [ "$skip" -eq 1 ] && continue
  [ -f "$root/$doc" ] || continue
  checked=$((checked + 1))
  dir="$(dirname "$root/$doc")"
  # Fenced code and code spans become blank, keeping the line numbers; then
  # one `line:](target)` per link.
  while IFS= read -r hit; do
    line="${hit%%:*}"
    link="${hit#*:](}"
    link="${link%)}"
    link="${link%% *}"
    case "$link" in
      http://* | https://* | mailto:*) continue ;;
    esac
    path="${link%%#*}"
    anchor=""
    [[ "$link" == *"#"* ]] && anchor="${link#*#}"
    path="${path%%\?*}"
    path="${path//%20/ }"
    if [ -z "$path" ]; then
      target="$root/$doc"
    elif [[ "$path" == /* ]]; then
      target="$root$path"
    else
      target="$dir/$path"
    fi
    ok=1
    if [ ! -e "$target" ]; then
      ok=0
    elif [ -n "$anchor" ] && [ -f "$target" ] && [[ "$target" == *.md ]] && ! hasAnchor "$target" "$anchor"; then
      ok=0
    fi
    if [ "$ok" -eq 0 ]; then
      echo "$doc:$line: $link"
      broken=$((broken + 1))
    fi
  done < <(sed -e "/$fence/,/$fence/s/.*//" -e 's/`[^`]*`//g' "$root/$doc" | grep -no '\]([^)]*)')
done < <(documents)

if [ "$broken" -gt 0 ]; then
  echo "$broken broken link(s) in the documents above" >&2
  exit 1
fi
echo "every link of $checked document(s) resolves"
