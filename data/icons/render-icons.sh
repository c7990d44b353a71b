#!/bin/sh
# Renders the theme icons from the scalable design. The PNGs are committed, so building and
# packaging need no SVG renderer; run this again after changing the SVG (needs ImageMagick).
set -eu
cd "$(dirname "$0")"
name=com.morvaline.MVLMidiBreathCtrl
for size in 16 32 48 256; do
    mkdir -p "${size}x${size}"
    svg=scalable/$name.svg
    if [ "$size" -eq 16 ]; then
        # At 16 pixels the lines would thin out below a pixel: widen them to what the window
        # icon uses at that size (border 1, curve 2, base line 1 pixel).
        svg=$(mktemp)
        sed -e 's/stroke-width="8"/stroke-width="16"/' -e 's/stroke-width="21"/stroke-width="32"/' \
            -e 's/stroke-width="12.8"/stroke-width="16"/' "scalable/$name.svg" >"$svg"
    fi
    # Drawn at four times 256 pixels and scaled down, so that small sizes are smoothed rather
    # than sampled.
    convert -background none -density 384 "svg:$svg" \
        -filter Lanczos -resize "${size}x${size}" -depth 8 -strip "PNG32:${size}x${size}/$name.png"
    [ "$svg" = "scalable/$name.svg" ] || rm -f "$svg"
done
