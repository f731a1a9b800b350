#!/bin/sh
# A Debian testing root, for running the suite on the Pythons and the GCC that
# Debian testing ships (`make test-debian`). Needs root: debootstrap, chroot
# and mount.
#
#   debian_root.sh create ROOT           make ROOT with debootstrap, once
#   debian_root.sh run ROOT COMMAND...   run COMMAND in a fresh copy of the
#                                        project, /project inside ROOT
#   debian_root.sh release ROOT          undo what an interrupted run left mounted
#
# The packages come from the Debian mirror that apt uses on this machine
# (DEBIAN_MIRROR overrides it). The root sees the project as a copy, never
# through a mount, and gets a /dev of its own, so nothing of this machine's
# can be removed through ROOT. It trusts the certificates this machine trusts
# and resolves names as this machine does, so pip reaches what the machine's
# own pip reaches.
set -eu

SUITE=forky
PACKAGES=python3.14-dev,python3.14-venv,python3.15-dev,python3.15-venv,g++,make,ca-certificates

fail() {
    echo "make test-debian: $*" >&2
    exit 1
}

need_root() {
    [ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot and mount)"
}

# The first Debian archive in apt's sources (not the security archive).
apt_mirror() {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
        sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\).*/\2/p' -e 's/^URIs: *\([^ ]*\).*/\1/p' |
        grep -v -e security -e '^$' | head -n 1
}

create() {
    root=$1
    [ -f "$root/.complete" ] && return 0
    need_root
    if ! command -v debootstrap >/dev/null 2>&1; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
    fi
    mirror=${DEBIAN_MIRROR:-$(apt_mirror)}
    [ -n "$mirror" ] || fail "no Debian archive in apt's sources: set DEBIAN_MIRROR"
    # Older debootstraps have no script named after the newest suite; sid's
    # serves every suite after bookworm.
    script=$(ls -d /usr/share/debootstrap/scripts/sid 2>/dev/null || true)
    mkdir -p "$(dirname "$root")"
    # debootstrap cannot make a root at a path with a space, so it works
    # through a link without one, in a folder of its own.
    link=$(mktemp -d)
    ln -s "$(cd "$(dirname "$root")" && pwd -P)" "$link/at"
    made=""
    for attempt in 1 2; do
        rm -rf "$root.part"
        if debootstrap --variant=minbase --include="$PACKAGES" "$SUITE" "$link/at/$(basename "$root").part" \
            "$mirror" ${script:+"$script"} >"$root.log" 2>&1; then
            made=yes
            break
        fi
        echo "debootstrap failed (attempt $attempt); its log: $root.log" >&2
    done
    rm "$link/at"
    rmdir "$link"
    [ -n "$made" ] || fail "could not make the Debian $SUITE root; see $root.log"
    rm -rf "$root"
    mv "$root.part" "$root"
    touch "$root/.complete"
}

# Asks mountpoint rather than searching /proc/mounts, which writes a space in
# a path as \040; and unmounts until nothing is left, should runs killed
# before they could clean up have stacked mounts there.
release() {
    root=$1
    for point in dev proc; do
        while mountpoint -q "$root/$point"; do
            umount -l "$root/$point" || return 1  # not root, say: no endless retry
        done
    done
}

run() {
    root=$1
    shift
    [ -f "$root/.complete" ] || fail "$root is not a finished Debian root: run create first"
    need_root
    # The project as it stands, less what is built or installed here. The copy
    # of an earlier run goes, so no file deleted or renamed since is tested or
    # built, all but what the root made of it: its Python environments and
    # its build folders (compiler output, checked against the fresh sources
    # as in any build).
    mkdir -p "$root/project"
    find "$root/project" -mindepth 1 -maxdepth 1 ! -name '.venv*' ! -name build -exec rm -rf {} +
    tar -cf - --exclude=./build --exclude='./.venv*' --exclude=./.git --exclude='*.so' \
        --exclude=__pycache__ --exclude=./dist . | tar -xf - -C "$root/project"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"

    trap 'release "$root"' EXIT
    trap 'exit 130' INT TERM
    release "$root"  # what a killed run left
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755,nosuid devices "$root/dev"
    for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        name=${node%%:*}
        numbers=${node#*:}
        mknod -m 666 "$root/dev/$name" c "${numbers%%:*}" "${numbers#*:}"
    done
    mkdir -m 1777 "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"

    passed=""
    for name in CI http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY PIP_INDEX_URL; do
        eval "value=\${$name-}"
        [ -n "$value" ] && passed="$passed $name=$value"
    done
    set -f  # $passed is split into NAME=value words, never globbed
    # shellcheck disable=SC2086
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
        SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt PIP_CERT=/etc/ssl/certs/ca-certificates.crt \
        PIP_DISABLE_PIP_VERSION_CHECK=1 $passed \
        sh -c 'cd /project && exec "$@"' sh "$@"
}

command=${1:-}
[ $# -ge 2 ] || fail "usage: debian_root.sh create|run|release ROOT [COMMAND...]"
shift
case $command in
    create) create "$1" ;;
    run) run "$@" ;;
    release) release "$1" ;;
    *) fail "unknown command $command" ;;
esac
