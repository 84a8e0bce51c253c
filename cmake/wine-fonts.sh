# Sourced by the scripts that draw a Windows program under Wine on a display:
#   use_wine_fonts DIR
# Wine here finds the fonts it ships (fonts-wine: Tahoma, and Marlett, which
# draws the caption buttons) neither in a new prefix nor in its own data
# folder, but it does ask fontconfig: fontconfig is told where they are, for
# the programs started from the calling script only, with its configuration
# and cache in DIR. Without fonts-wine it changes nothing.
use_wine_fonts() {
  local dir=$1
  [[ -d /usr/share/wine/fonts ]] || return 0
  mkdir -p "$dir"
  cat >"$dir/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>/usr/share/wine/fonts</dir>
  <cachedir>$dir/cache</cachedir>
</fontconfig>
CONF
  export FONTCONFIG_FILE="$dir/fonts.conf"
}
