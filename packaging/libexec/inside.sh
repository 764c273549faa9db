#!/usr/bin/env bash
# Runs in the build system's namespaces, as the root of its user namespace,
# from the directory that holds the fresh copy of the system (system/),
# which enter.sh unpacked: puts the source release and the buildinfo into
# its /build, mounts the few device nodes a build uses, makes the copy the
# root of its mount namespace and unmounts this machine's tree from it.
# Then, with --pin, it gets the package versions that the buildinfo names,
# where the mirror still has them, and writes those it cannot get to
# descriptor 5; without, it asks the mirror whether the system is behind
# it, and with --if-behind stop says so on descriptor 6 and builds nothing.
# Once both are closed, the source release builds, by its own scripts,
# with an empty environment but for HOME, LC_ALL, PATH and TZ, and no
# network, into /build/out.  enter.sh passes it as text: nothing of this
# machine's tree is open to the namespace's root but what it is given.
#
# Usage: inside.sh --source NAME --jobs N --layout libexec|system
#                  [--pin BUILDINFO | --if-behind stop|use] ARCH...
#        (descriptor 3 the source release, 4 the buildinfo)
set -euo pipefail
export LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
umask 022
usage="usage: inside.sh --source NAME --jobs N --layout libexec|system [--pin BUILDINFO | --if-behind stop|use] ARCH..."
fail() {
	echo "enter: $*" >&2
	exit 1
}
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# A long command in the background: bash says nothing of one that a signal
# ended, and the caller names the signal.
quietly() { # command...
	local status=0
	"$@" &
	wait "$!" 2>/dev/null || status=$?
	return "$status"
}

name='' jobs='' layout='' pin='' if_behind=use
while (($#)); do
	case $1 in
	--help)
		echo "$usage"
		exit 0
		;;
	--source | --jobs | --layout | --pin | --if-behind)
		(($# >= 2)) || fail "$1 needs a value; $usage"
		case $1 in
		--source) name=$2 ;;
		--jobs) jobs=$2 ;;
		--layout) layout=$2 ;;
		--pin) pin=$2 ;;
		--if-behind) if_behind=$2 ;;
		esac
		shift 2
		;;
	-*) fail "unknown option $1; $usage" ;;
	*) break ;;
	esac
done
archs=("$@")
plain='^[A-Za-z0-9][A-Za-z0-9._+~-]*$'
if ! [[ $name =~ $plain && $name == *.tar.gz && $jobs =~ ^[1-9][0-9]*$ &&
	($layout == libexec || $layout == system) && (-z $pin || $pin =~ $plain) &&
	($if_behind == stop || $if_behind == use) && ${#archs[@]} -gt 0 ]]; then
	fail "$usage"
fi

# Nothing of this machine's open but what enter.sh gave.
for fd in /proc/self/fd/*; do
	fd=${fd##*/}
	# The descriptor of the listing itself is gone by now: no word on it.
	((fd <= 6)) || { exec {fd}>&-; } 2>/dev/null || true
done
cd system
mkdir build
cat <&3 >"build/$name" || fail "cannot copy $name into the build system"
exec 3<&-
if [[ -n $pin ]]; then
	cat <&4 >"build/$pin" || fail "cannot copy $pin into the build system"
fi
exec 4<&-
# apt's steps alone use it; where it is missing they say the mirror cannot
# be reached.
[[ ! -e /etc/resolv.conf ]] || cp -L /etc/resolv.conf etc/resolv.conf
# Its own root, with the host's device nodes, and only those a build uses,
# and nothing else of this machine.  Paths stay relative (mount -c): the
# namespace's root cannot pass through the directories above.
cd ..
mount -c --bind system system
cd system
mount -c -t proc proc proc
for device in null zero full random urandom tty; do
	touch "dev/$device"
	mount -c --bind "/dev/$device" "dev/$device"
done
ln -s /proc/self/fd dev/fd
ln -s fd/0 dev/stdin
ln -s fd/1 dev/stdout
ln -s fd/2 dev/stderr
mkdir dev/shm
mount -c -t tmpfs tmpfs dev/shm
mkdir .host
pivot_root . .host
cd /
umount -l /.host
rmdir /.host

# The build's own environment, which the buildinfo records.
clean=(env -i HOME=/root LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin TZ=UTC)
# shellcheck disable=SC2016 # dpkg-query's fields
installed() {
	"${clean[@]}" dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' |
		sed -n 's/^ii  *//p' | sort
}
# Whether apt reaches the mirror: a mirror out of reach is said by the
# caller; a full disk, or anything else that stops apt, in apt's own words.
update() {
	local said status=0
	said=$("${clean[@]}" apt-get -q update 2>&1) || status=$?
	if [[ $said == *"No space left on device"* ]]; then
		fail "apt-get update failed: $(grep -E '^(E|W): ' <<<"$said" | head -n 3)"
	fi
	((status == 0)) && [[ $said != *$'\nW: Failed to fetch'* && $said != *$'\nE: '* ]]
}

if [[ -z $pin ]]; then
	# A system behind its mirror is made again: what goes into it changed.
	if ! update; then
		echo "enter: note: the mirror cannot be reached, so the system is" \
			"used as it was made"
	elif "${clean[@]}" apt-get -s upgrade | grep -q '^Inst '; then
		if [[ $if_behind == stop ]]; then
			echo behind >&6
			exit 0
		fi
		echo "enter: note: the system is behind its mirror, and its cache" \
			"cannot be written, so it is used as it was made"
	fi
else
	echo "== the package versions of $pin"
	sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\?$/\1 \2/p' \
		"/build/$pin" | sort >/build/wanted
	if grep -vqE '^[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)? [0-9][0-9A-Za-z.+~:-]*$' \
		/build/wanted; then
		fail "$pin names packages or versions not in Debian's form"
	fi
	installed >/build/installed
	if ! cmp -s /build/wanted /build/installed; then
		update || fail "apt-get update failed, so the package versions of $pin cannot be got"
		offered=()
		while read -r package version; do
			if "${clean[@]}" apt-cache madison "$package" | awk -v version="$version" \
				'$3 == version { found = 1 } END { exit !found }'; then
				offered+=("$package=$version")
			fi
		done < <(comm -23 /build/wanted /build/installed)
		((${#offered[@]} == 0)) || quietly "${clean[@]}" DEBIAN_FRONTEND=noninteractive \
			apt-get -q -y --no-install-recommends --allow-downgrades \
			install -- "${offered[@]}" >/dev/null
		installed >/build/installed
		if ! cmp -s /build/wanted /build/installed; then
			echo "enter: the mirror no longer has every package version of" \
				"the release; these differ (< the release, > here):" >&2
			diff /build/wanted /build/installed | grep '^[<>]' | tee /dev/fd/5 >&2 || true
		fi
	fi
	rm -f /build/wanted /build/installed
fi
exec 5>&- 6>&-

# From here on nothing is downloaded: the build has a network namespace of
# its own, with its loopback interface alone, and a PID namespace of its
# own, from which nothing of this script, which has the network, can be
# seen or traced.
build=(unshare --net --pid --fork --kill-child --mount-proc --)
case $layout in
libexec)
	"${clean[@]}" tar -xzf "/build/$name" -C /build || fail "cannot unpack $name"
	quietly "${build[@]}" "${clean[@]}" "/build/${name%.tar.gz}/packaging/libexec/build.sh" \
		--source "/build/$name" --out /build/out --jobs "$jobs" "${archs[@]}"
	;;
system)
	# shellcheck disable=SC2016 # bash's own arguments
	quietly "${build[@]}" "${clean[@]}" /bin/bash -c 'umask 022 && cd /build &&
		tar -xzf "$1" && exec "${1%.tar.gz}/packaging/build" "$2" "/build/$1" /build "${@:3}"' \
		bash "$name" verify "${archs[@]}"
	;;
esac
