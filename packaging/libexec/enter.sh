#!/usr/bin/env bash
# Builds a source release in a fresh copy of the clean system that
# system.sh keeps.  The copy is unpacked into WORK/system, in namespaces
# that end with this script, and gets only the host's few device nodes
# that a build uses.  With --pin it first gets the package versions that a
# release's buildinfo names, where the mirror still has them, and writes
# those it cannot get to WORK/unavailable.  Without, it asks the mirror
# whether the system is behind it: with --if-behind stop, where the cache
# can be written, it then writes WORK/behind and builds nothing, for the
# caller to make the system again; else it builds in it as it is, and
# says so.  build.sh then builds, with an empty environment but for HOME,
# LC_ALL, PATH and TZ, and no network, and what it makes is copied to
# WORK/out.
#
# Usage: enter.sh --work DIR --source TARBALL --jobs N
#                 [--pin BUILDINFO | --if-behind stop|use] ARCH...
set -euo pipefail
export LC_ALL=C
umask 022
who=enter
# shellcheck source=prelude.bash
. "$(dirname -- "$0")/prelude.bash"
quit_on_signals

usage="usage: enter.sh --work DIR --source TARBALL --jobs N [--pin BUILDINFO | --if-behind stop|use] ARCH..."
work='' tarball='' jobs='' pin='' if_behind=use inner=false
while (($#)); do
	case $1 in
	--work | --source | --pin)
		(($# >= 2)) || fail "$1 needs a file or directory"
		[[ $1 != --work ]] || work=$(realpath -m -- "$2")
		[[ $1 != --source ]] || tarball=$(realpath -e -- "$2") ||
			fail "there is no source release $2"
		[[ $1 != --pin ]] || pin=$(realpath -e -- "$2") ||
			fail "there is no buildinfo $2"
		shift 2
		;;
	--jobs)
		[[ ${2-} =~ ^[1-9][0-9]*$ ]] || fail "--jobs takes a number, not ${2-nothing}"
		jobs=$2
		shift 2
		;;
	--if-behind)
		[[ ${2-} == stop || ${2-} == use ]] || fail "--if-behind takes stop or use"
		if_behind=$2
		shift 2
		;;
	# What runs in the namespaces that it makes for itself.
	--inner)
		inner=true
		shift
		;;
	-*) fail "unknown option $1; $usage" ;;
	*) break ;;
	esac
done
archs=("$@")
if [[ -z $work || -z $tarball || -z $jobs ]] || ((${#archs[@]} == 0)); then
	fail "$usage"
fi
build_paths "$work"
name=${tarball##*/}
# The build's own environment, which the buildinfo records.
inside() {
	chroot "$copy" /usr/bin/env -i HOME=/root LC_ALL=C.UTF-8 \
		PATH=/usr/sbin:/usr/bin:/sbin:/bin TZ=UTC "$@"
}
# shellcheck disable=SC2016 # dpkg-query's fields
installed() {
	inside dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' |
		sed -n 's/^ii  *//p' | sort
}

if ! $inner; then
	namespaces
	system_facts
	# shellcheck disable=SC2317 # the EXIT trap runs it
	finish() {
		[[ ! -e $copy ]] || "${ns[@]}" rm -rf --one-file-system "$copy"
	}
	trap finish EXIT
	mkdir -p "$out" || fail "cannot make $out"
	[[ ! -e $copy ]] || fail "$copy is there already"
	# Shared, so that no system is made again or removed while it is copied.
	exec {lock}<"$cache"
	if ! flock -n -s "$lock"; then
		echo "$who: waiting for another release or verify to finish making" \
			"the $suite system in $cache"
		quietly flock -s "$lock"
	fi
	[[ -f $image ]] || fail "there is no $suite system in $cache: system.sh makes it"
	[[ -w $cache ]] || if_behind=use
	mkdir "$copy"
	# Without its device nodes, which a user namespace cannot make.
	quietly "${ns[@]}" tar -xf "$image" -C "$copy" --numeric-owner \
		--exclude="./dev/*" {lock}<&- || fail "cannot unpack the $suite system from $image"
	exec {lock}<&-
	options=(--work "$work" --source "$tarball" --jobs "$jobs" --inner)
	if [[ -n $pin ]]; then
		options+=(--pin "$pin")
	else
		options+=(--if-behind "$if_behind")
	fi
	quietly "${ns[@]}" "$0" "${options[@]}" "${archs[@]}"
	exit
fi

# Its device nodes are the host's, and only those a build uses.
mount -t proc proc "$copy/proc"
for device in null zero full random urandom tty; do
	touch "$copy/dev/$device"
	mount --bind "/dev/$device" "$copy/dev/$device"
done
ln -s /proc/self/fd "$copy/dev/fd"
ln -s fd/0 "$copy/dev/stdin"
ln -s fd/1 "$copy/dev/stdout"
ln -s fd/2 "$copy/dev/stderr"
mkdir "$copy/dev/shm"
mount -t tmpfs tmpfs "$copy/dev/shm"
# apt's steps alone use it; where it is missing they say the mirror cannot
# be reached.
[[ ! -e /etc/resolv.conf ]] || cp -L /etc/resolv.conf "$copy/etc/resolv.conf"
if [[ -z $pin ]]; then
	# A system behind its mirror is made again: what goes into it changed.
	if ! quietly inside apt-get -q update >/dev/null 2>&1; then
		echo "$who: note: the mirror cannot be reached, so the system is" \
			"used as it was made"
	elif inside apt-get -s upgrade | grep -q '^Inst '; then
		if [[ $if_behind == stop ]]; then
			: >"$behind"
			exit 0
		fi
		echo "$who: note: the system is behind its mirror, and its cache" \
			"cannot be written, so it is used as it was made"
	fi
else
	echo "== the package versions of ${pin##*/}"
	sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\?$/\1 \2/p' \
		"$pin" | sort >"$copy/wanted"
	if grep -vqE '^[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)? [0-9][0-9A-Za-z.+~:-]*$' \
		"$copy/wanted"; then
		fail "${pin##*/} names packages or versions not in Debian's form"
	fi
	installed >"$copy/installed"
	if ! cmp -s "$copy/wanted" "$copy/installed"; then
		quietly inside apt-get -q update >/dev/null
		offered=()
		while read -r package version; do
			if inside apt-cache madison "$package" | awk -v version="$version" \
				'$3 == version { found = 1 } END { exit !found }'; then
				offered+=("$package=$version")
			fi
		done < <(comm -23 "$copy/wanted" "$copy/installed")
		((${#offered[@]} == 0)) || quietly inside env DEBIAN_FRONTEND=noninteractive \
			apt-get -q -y --no-install-recommends --allow-downgrades \
			install -- "${offered[@]}" >/dev/null
		installed >"$copy/installed"
		if ! cmp -s "$copy/wanted" "$copy/installed"; then
			echo "$who: the mirror no longer has every package version of" \
				"the release; these differ (< the release, > here):" >&2
			diff "$copy/wanted" "$copy/installed" | grep '^[<>]' |
				tee "$unavailable" >&2 || true
		fi
	fi
fi
mkdir "$copy/build"
cp "$tarball" "$copy/build/"
inside tar -xzf "/build/$name" -C /build || fail "cannot unpack $name"
# From here on nothing is downloaded: the build has a network namespace of
# its own, with its loopback interface alone.
quietly unshare --net -- chroot "$copy" /usr/bin/env -i HOME=/root LC_ALL=C.UTF-8 \
	PATH=/usr/sbin:/usr/bin:/sbin:/bin TZ=UTC \
	"/build/${name%.tar.gz}/packaging/libexec/build.sh" --source "/build/$name" \
	--out /build/out --jobs "$jobs" "${archs[@]}"
cp "$copy"/build/out/* "$out/"
