#!/bin/bash
# Draws the touch view's button pictures (48x48 with alpha) into
# touch/qml/images/: a light symbol on a dark rounded tile, and the same
# inverted ("d" suffix) for pressed or active. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../touch/qml/images"

dark='#19191ad0'
light='#f3fbff'

shape() {
    case "$1" in
        play)  echo "-draw 'polygon 18,13 35,24 18,35'" ;;
        pause) echo "-draw 'rectangle 15,14 21,34' -draw 'rectangle 27,14 33,34'" ;;
        stop)  echo "-draw 'rectangle 15,15 33,33'" ;;
        prev)  echo "-draw 'rectangle 13,14 17,34' -draw 'polygon 35,14 19,24 35,34'" ;;
        next)  echo "-draw 'polygon 13,14 29,24 13,34' -draw 'rectangle 31,14 35,34'" ;;
        back)  echo "-draw 'polygon 24,14 10,24 24,34' -draw 'polygon 38,14 24,24 38,34'" ;;
        forw)  echo "-draw 'polygon 10,14 24,24 10,34' -draw 'polygon 24,14 38,24 24,34'" ;;
        conv)  echo "-fill none -stroke FG -strokewidth 5 -draw 'line 31.1,16.9 29.0,15.3' -draw 'line 29.0,15.3 26.6,14.3' -draw 'line 26.6,14.3 24.0,14.0' -draw 'line 24.0,14.0 21.4,14.3' -draw 'line 21.4,14.3 19.0,15.3' -draw 'line 19.0,15.3 16.9,16.9' -draw 'line 16.9,16.9 15.3,19.0' -draw 'line 15.3,19.0 14.3,21.4' -draw 'line 14.3,21.4 14.0,24.0' -draw 'line 14.0,24.0 14.3,26.6' -draw 'line 14.3,26.6 15.3,29.0' -draw 'line 15.3,29.0 16.9,31.1' -draw 'line 16.9,31.1 19.0,32.7' -draw 'line 19.0,32.7 21.4,33.7' -draw 'line 21.4,33.7 24.0,34.0' -draw 'line 24.0,34.0 26.6,33.7' -draw 'line 26.6,33.7 29.0,32.7' -draw 'line 29.0,32.7 31.1,31.1'" ;;
        close) echo "-fill none -stroke FG -strokewidth 5 -draw 'line 15,15 33,33' -draw 'line 33,15 15,33'" ;;
    esac
}

for name in play pause stop prev next back forw conv close; do
    for variant in plain inverted; do
        if [ $variant = plain ]; then bg=$dark; fg=$light; out=$name.png
        else bg=$light; fg=$dark; out=${name}d.png; fi
        draw=$(shape $name)
        draw=${draw//FG/\"$fg\"}
        eval convert -size 48x48 xc:none -fill "'$bg'" -draw "'roundrectangle 1,1 46,46 9,9'" \
            -fill "'$fg'" "$draw" -define png:color-type=6 "PNG32:$out"
    done
done
