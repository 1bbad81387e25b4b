# The panel's font chain under fresh prefixes that have no Chinese font file
# (no fixture in C:\windows\Fonts); sourced by run.sh. Uses from
# e2e_setup.sh: start_app, wait_window, close_and_wait, start_wine, prefix,
# base, out, check_that. Each case a prefix of its own, made here; at the end
# the stage's prefix is the one in use again, its services started anew.
#   with host fonts: Wine's font mapper offers the Linux side's Noto Sans
#     CJK (through fontconfig) for the simplified-Chinese character set: the
#     labels and the announcement read, no word of the built-in font;
#   without (fontconfig sees no font at all): the built-in font, said once on
#     stderr; the labels and the announcement (everyday Chinese) read.
# Read by OCR (tesseract, simplified Chinese) from a screenshot at twice the
# size; the screenshots stay in the output folder.

empty_fonts="$out/fontconfig-empty.conf"
printf '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig><cachedir>%s</cachedir></fontconfig>\n' \
  "$out/fontconfig-empty-cache" >"$empty_fonts"
builtin_line="面板使用内置字体"

font_case() {  # font_case <name> [FONTCONFIG_FILE]: a fresh prefix, one start; leaves $out/fonts-<name>.{png,txt,stderr}
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  export WINEPREFIX="$out/prefix-fonts-$1"
  if [ -n "${2:-}" ]; then export FONTCONFIG_FILE=$2; else unset FONTCONFIG_FILE; fi
  hw_wine_prefix_ensure
  start_wine
  check_that "fonts, $1: no Chinese font file in the prefix" \
    bash -c '! ls "$1" | grep -qiE "noto|msyh|simsun|wqy|simhei|deng"' _ "$WINEPREFIX/drive_c/windows/Fonts"
  start_app "fonts-$1" "$base"
  local w
  w=$(wait_window)
  check_that "fonts, $1: window appeared" test -n "$w"
  sleep 3  # a few frames
  [ -z "$w" ] || import -window "$w" "$out/fonts-$1.png"
  close_and_wait "fonts-$1"
  # A picture that is missing or reads as nothing fails the checks below,
  # not the script (set -e, pipefail).
  convert "$out/fonts-$1.png" -resize 200% "$out/fonts-$1-2x.png" 2>/dev/null || true
  tesseract "$out/fonts-$1-2x.png" - -l chi_sim --psm 4 2>/dev/null | tr -d ' \t' >"$out/fonts-$1.txt" || true
  iconv -f GBK -t UTF-8 "$out/fonts-$1.stderr" >"$out/fonts-$1.stderr.txt" 2>/dev/null || true
  echo "  screenshot: $out/fonts-$1.png; OCR:"
  { grep -v '^$' "$out/fonts-$1.txt" || true; } | head -n 12 | sed 's/^/    /'
  sed 's/^/  stderr: /' "$out/fonts-$1.stderr.txt"
}
reads() { grep -q "$2" "$out/fonts-$1.txt"; }

echo "== fonts: fresh prefix, no font file, the host's fonts visible to Wine"
font_case host
check_that "fonts, host: the labels read (工具状态, 按键设置)" bash -c 'grep -q 工具状态 "$1" && grep -q 按键设置 "$1"' _ "$out/fonts-host.txt"
check_that "fonts, host: the announcement reads in full (欢迎使用)" reads host 欢迎使用
check_that "fonts, host: not the built-in font" bash -c '! grep -q "$1" "$2"' _ "$builtin_line" "$out/fonts-host.stderr.txt"

echo "== fonts: fresh prefix, no font file, no host font visible to Wine"
font_case none "$empty_fonts"
check_that "fonts, none: the labels read (工具状态, 按键设置)" bash -c 'grep -q 工具状态 "$1" && grep -q 按键设置 "$1"' _ "$out/fonts-none.txt"
check_that "fonts, none: the announcement reads in full (欢迎使用)" reads none 欢迎使用
check_that "fonts, none: stderr says once that the built-in font is used" \
  test "$(grep -c "$builtin_line" "$out/fonts-none.stderr.txt")" = 1
unset FONTCONFIG_FILE
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
export WINEPREFIX="$prefix"
start_wine
