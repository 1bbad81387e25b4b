# The last step of the panel's font chain on Linux; sourced by run_e2e.sh.
# Uses from e2e_setup.sh: out, work, fresh_home, start_in, close_and_wait,
# check/check_that (and window as start_in sets it). Its own configuration
# folder (the default file).
# fontconfig that knows no font at all (an empty configuration): the panel
# uses the font built into the program, says so once on stderr, and its
# labels read (OCR of a screenshot at twice the size,
# read as one column).

nofont_conf="$work/fontconfig-empty.conf"
printf '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig><cachedir>%s</cachedir></fontconfig>\n' \
    "$work/fontconfig-empty-cache" >"$nofont_conf"
nofont_home="$work/builtin-font"
fresh_home "$nofont_home"
before_lines=$(wc -l <"$out/hoopwright.log")
FONTCONFIG_FILE=$nofont_conf start_in "$nofont_home"
sleep 1
import -window "$window" "$out/builtin-font.png"
close_and_wait "built-in font"
check "built-in font: stderr says so once" 1 \
    "$(tail -n +$((before_lines + 1)) "$out/hoopwright.log" | grep -c '面板使用内置字体')"
convert "$out/builtin-font.png" -resize 200% "$work/builtin-font-2x.png"
tesseract "$work/builtin-font-2x.png" - -l chi_sim --psm 4 2>/dev/null | tr -d ' \t' >"$out/builtin-font.txt"
check_that "built-in font: the labels read (工具状态, 按键设置, 当前按键设置)" \
    bash -c 'grep -q 工具状态 "$1" && grep -q 按键设置 "$1" && grep -q 当前按键设置 "$1"' _ "$out/builtin-font.txt"
