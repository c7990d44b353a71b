#!/bin/sh
# The breath controller as a USB device, inside the VM: a configfs composite gadget with one MIDI
# function and (unless --midi-only) one HID function with an 8-byte vendor report, plugged into a
# dummy_hcd host controller. Run as root with dummy_hcd and libcomposite loaded.
#
#   gadget.sh create NAME [--product P] [--serial S] [--udc UDC] [--midi-only]
#       makes /sys/kernel/config/usb_gadget/NAME, plugs it in, prints that folder
#   gadget.sh unplug NAME        writes "" to its UDC file
#   gadget.sh plug NAME [UDC]    writes the UDC's name to it (default: the one it was made with)
#   gadget.sh remove NAME
set -eu
root=/sys/kernel/config/usb_gadget
cmd=${1:?usage: gadget.sh create|plug|unplug|remove NAME ...}
name=${2:?gadget name}
dir=$root/$name

case $cmd in
create)
    shift 2
    product="Breath Controller 3.1-17000001" serial=00000001 udc=dummy_udc.0 hid=1
    while [ $# -gt 0 ]; do
        case $1 in
        --product) product=$2; shift 2 ;;
        --serial) serial=$2; shift 2 ;;
        --udc) udc=$2; shift 2 ;;
        --midi-only) hid=0; shift ;;
        *) echo "gadget.sh: unknown option $1" >&2; exit 2 ;;
        esac
    done
    mkdir "$dir"
    echo 0x1d6b > "$dir/idVendor"  # the Linux Foundation's, for a test device
    echo 0x0104 > "$dir/idProduct" # its multifunction composite gadget
    echo 0x0100 > "$dir/bcdDevice"
    echo 0x0200 > "$dir/bcdUSB"
    mkdir "$dir/strings/0x409"
    echo "Morvaline test" > "$dir/strings/0x409/manufacturer"
    printf '%s\n' "$product" > "$dir/strings/0x409/product"
    echo "$serial" > "$dir/strings/0x409/serialnumber"
    mkdir "$dir/configs/c.1"
    echo 100 > "$dir/configs/c.1/MaxPower"
    mkdir "$dir/functions/midi.usb0"
    # The device side's card id, which the virtual controller opens as hw:ID.
    echo "g$name" | cut -c1-15 > "$dir/functions/midi.usb0/id"
    echo 1 > "$dir/functions/midi.usb0/in_ports"
    echo 1 > "$dir/functions/midi.usb0/out_ports"
    ln -s "$dir/functions/midi.usb0" "$dir/configs/c.1/"
    if [ "$hid" = 1 ]; then
        mkdir "$dir/functions/hid.usb0"
        echo 0 > "$dir/functions/hid.usb0/protocol"
        echo 0 > "$dir/functions/hid.usb0/subclass"
        echo 8 > "$dir/functions/hid.usb0/report_length"
        # Vendor page 0xFF00, one application collection: an 8-byte input report (the sensor
        # reply) and an 8-byte output report (the query), no report ids.
        printf '\006\000\377\011\001\241\001\025\000\046\377\000\165\010\225\010\011\001\201\002\011\001\221\002\300' \
            > "$dir/functions/hid.usb0/report_desc"
        ln -s "$dir/functions/hid.usb0" "$dir/configs/c.1/"
    fi
    echo "$udc" > "/run/gadget-$name.udc"
    echo "$udc" > "$dir/UDC"
    echo "$dir"
    ;;
unplug)
    echo "" > "$dir/UDC"
    ;;
plug)
    udc=${3:-$(cat "/run/gadget-$name.udc" 2>/dev/null || echo dummy_udc.0)}
    echo "$udc" > "$dir/UDC"
    ;;
remove)
    [ -z "$(cat "$dir/UDC")" ] || echo "" > "$dir/UDC"
    rm -f "$dir"/configs/c.1/midi.usb0 "$dir"/configs/c.1/hid.usb0
    rmdir "$dir/configs/c.1/strings/0x409" 2>/dev/null || true
    rmdir "$dir/configs/c.1" "$dir"/functions/* "$dir/strings/0x409" "$dir"
    rm -f "/run/gadget-$name.udc"
    ;;
*)
    echo "gadget.sh: unknown command $cmd" >&2
    exit 2
    ;;
esac
