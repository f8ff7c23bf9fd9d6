#!/usr/bin/env bash
# apt-get, one at a time: the CI legs run side by side, and each installs
# what it lacks; a second apt-get would find dpkg's lock taken and fail.
#   scripts/apt-get.sh ARGS...    as apt-get ARGS..., noninteractive
set -euo pipefail
exec flock /tmp/zundle2-apt-get.lock env DEBIAN_FRONTEND=noninteractive apt-get "$@"
