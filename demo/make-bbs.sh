#!/usr/bin/env bash
# Lays out a fresh demo BBS and runs the Quarv! door in it.
#
#   demo/make-bbs.sh BIN DIR local    the sysop's local logon in this terminal
#   demo/make-bbs.sh BIN DIR online   a caller on 127.0.0.1:2323 (telnet)
#
# BIN is the folder of the built programs (quarv, ttprot, mkhost, ...), DIR
# the folder that becomes drive C: (emptied first). DEMO_PORT changes the
# port of the online mode, DEMO_UTF8=1 speaks UTF-8 to the caller,
# DEMO_LAYOUT_ONLY=1 lays out the tree without running the door.
set -euo pipefail

bin=$(cd "$1" && pwd)
dir=$2
mode=${3:-local}
src=$(cd "$(dirname "$0")" && pwd)
port=${DEMO_PORT:-2323}

case $mode in
local | online) ;;
*)
  echo "usage: $0 BIN DIR local|online" >&2
  exit 2
  ;;
esac

rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
tribbs=$dir/TRIBBS
door=$tribbs/QUARV
export PC_DRIVE_C=$dir

# The host's records: SYSDAT1.DAT and MWORK in the main directory, SYSDAT2.DAT
# and NODE.DAT where the door starts, DOORS.TMP in the node's work folder.
"$bin/mkhost" --main-dir "$tribbs" --node-dir "$door" --doors-dir "$tribbs/NWORK" \
  --set SYSDAT1.BoardName="Quarv Demo BBS" --set SYSDAT1.SysopName="Sam Sysop" \
  --set SYSDAT1.DownloadsToday=0 --set DOORS.TimeInDOORSYS=60 --set DOORS.ANSIFlag=1 \
  --set DOORS.BaudRate=38400 >/dev/null
mkdir -p "$tribbs/DISPLAY" "$tribbs/FILES"

cp "$src/files/"* "$tribbs/FILES/"
head -c 65536 /dev/urandom >"$tribbs/FILES/SAMPLE.BIN"
cp "$src/extprot.mnu" "$tribbs/NWORK/"
cp "$src/quarv.cfg" "$src/QUARV.LST" "$src/quarv.ans" "$src/QSEND.SH" "$door/"

# DOS text files: CR LF line ends.
crlf() { sed 's/$/\r/'; }
printf '%s\n' GAP 'C:\TRIBBS\QUARV' 'Quarv Demo BBS' 'Sam Sysop' 0 | crlf >"$door/DOOR.CFG"
{
  for i in $(seq 1 36); do
    case $i in
    1) echo COM1: ;;
    2) echo 38400 ;;
    4) echo 1 ;;
    10) echo "Demo Caller" ;;
    11) echo "Springfield, USA" ;;
    12) echo 555-0100 ;;
    15) echo 100 ;;
    19) echo 60 ;;
    20) echo GR ;;
    36) echo Demo ;;
    *) echo 0 ;;
    esac
  done
} | crlf >"$door/DOOR.SYS"

if [ "${DEMO_LAYOUT_ONLY:-0}" = 1 ]; then
  echo "demo BBS laid out in $dir"
  exit 0
fi

cd "$door"
export PATH=$bin:$PATH
if [ "$mode" = local ]; then
  unset PC_COM1
  set +e
  "$bin/quarv" DOOR.CFG LOCAL
else
  opts=telnet
  if [ "${DEMO_UTF8:-0}" = 1 ]; then
    opts=telnet,utf8
  fi
  export PC_COM1=tcp-listen:127.0.0.1:$port,$opts
  echo "Quarv! waits for a caller: telnet 127.0.0.1 $port (or a BBS terminal program)"
  set +e
  "$bin/quarv" DOOR.CFG
fi
rc=$?
echo
echo "quarv ended with exit status $rc. The caller log:"
cat "$tribbs/NWORK/callers.log" 2>/dev/null | tr -d '\r' || true
echo "The host's counters: $("$bin/mkhost" --show "$tribbs/SYSDAT1.DAT" | grep DownloadsToday)," \
  "$("$bin/mkhost" --show "$tribbs/NWORK/DOORS.TMP" | grep -E 'TimeInDOORSYS|GoodbyeFromDoorFlag' | tr '\n' ' ')"
echo "The demo BBS stays in $dir"
