#!/bin/sh
# A send command of the host's protocol menu: port, rate and the door's
# download list (a DOS path), handed on to ttprot as a Zmodem batch.
exec ttprot "$1" "$2" Y ZU "@$3"
