#!/usr/bin/env bash
# Runs a test in a mount namespace of its own: the small filesystems it mounts are seen by it
# alone and go when it ends, even when it dies. Root with the right to mount makes one directly;
# anyone else gets one inside a user namespace of their own, where they may mount a tmpfs.
# Args: COMMAND [ARGS...]
set -euo pipefail
if unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private "$@"
fi
if ! why=$(unshare --user --map-root-user --mount --propagation private true 2>&1); then
  echo "own_mounts.sh: this system gives the test no mount namespace (${why:-no reason given})," \
       "so it cannot make a full disk of its own" >&2
  exit 1
fi
exec unshare --user --map-root-user --mount --propagation private "$@"
