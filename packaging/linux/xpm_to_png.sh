#!/bin/sh
# Makes a PNG with transparency from an XPM icon with netpbm. xpmtoppm reads only "static char"
# arrays, so the "const" of the project's XPM files is left out on the way in.
#
# usage: xpm_to_png.sh ICON.xpm OUT.png WORK_PREFIX XPMTOPPM PNMTOPNG
set -eu
xpm=$1 png=$2 work=$3 xpmtoppm=$4 pnmtopng=$5
sed 's/^static const char\*/static char */' "$xpm" | "$xpmtoppm" --alphaout="$work.alpha" >"$work.ppm"
"$pnmtopng" -alpha="$work.alpha" "$work.ppm" >"$png"
