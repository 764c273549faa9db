#!/usr/bin/env bash
# Runs in the build system's namespaces, as the root of its user namespace,
# with no network but its own loopback, from the directory of the systems
# that system.sh keeps (enter.sh starts it there): lays an overlay over the
# system --tree, whose writes go to the directory --run that enter.sh
# made, puts the source release (descriptor 3) and the archive's dates (4)
# into its /build, mounts the few device nodes a build uses, makes the
# overlay the root of its mount namespace and unmounts this machine's tree
# from it.  Then it becomes the build: the source release's own scripts,
# with an empty environment but for HOME, LC_ALL, PATH and TZ, in a user,
# mount and PID namespace beneath this one, whose mounts are locked and
# which has no power over what made them; nothing of this script waits
# beside it.  They write into /build/out.  enter.sh passes it as text:
# nothing of this machine's tree is open to the namespace's root but what
# it is given.
#
# Usage: inside.sh --source NAME --jobs N --layout libexec|system
#                  --tree NAME --run NAME ARCH...
#        (descriptor 3 the source release, 4 the archive's dates)
set -euo pipefail
export LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
umask 022
usage="usage: inside.sh --source NAME --jobs N --layout libexec|system --tree NAME --run NAME ARCH..."
fail() {
	echo "enter: $*" >&2
	exit 1
}

name='' jobs='' layout='' tree='' run=''
while (($#)); do
	case $1 in
	--help)
		echo "$usage"
		exit 0
		;;
	--source | --jobs | --layout | --tree | --run)
		(($# >= 2)) || fail "$1 needs a value; $usage"
		case $1 in
		--source) name=$2 ;;
		--jobs) jobs=$2 ;;
		--layout) layout=$2 ;;
		--tree) tree=$2 ;;
		--run) run=$2 ;;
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
	($layout == libexec || $layout == system) && $tree =~ $plain && $run =~ $plain &&
	${#archs[@]} -gt 0 ]]; then
	fail "$usage"
fi

# Nothing of this machine's open but what enter.sh gave.
for fd in /proc/self/fd/*; do
	fd=${fd##*/}
	# The descriptor of the listing itself is gone by now: no word on it.
	((fd <= 4)) || { exec {fd}>&-; } 2>/dev/null || true
done
# The system read-only beneath, the build's writes in its own directory.
# Paths stay relative (mount -c): the namespace's root cannot pass through
# the directories above.
mount -c -t overlay overlay -o "lowerdir=$tree,upperdir=$run/upper,workdir=$run/work" \
	"$run/root" || fail "cannot lay an overlay over the system $tree"
cd "$run/root"
mkdir build
cat <&3 >"build/$name" || fail "cannot copy $name into the build system"
cat <&4 >build/archive || fail "cannot copy the archive's dates into the build system"
[[ -s build/archive ]] || rm build/archive
exec 3<&- 4<&-
# Its own root, with the host's device nodes, and only those a build uses,
# and nothing else of this machine.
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
mount -c -t tmpfs -o size=64m tmpfs dev/shm
mkdir .host
pivot_root . .host
cd /
umount -l /.host
rmdir /.host

# The build's own environment, which the buildinfo records.
clean=(env -i HOME=/root LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin TZ=UTC)
# Its own root, of a user namespace beneath this one: what it inherits is
# locked, and it cannot reach this one's.  It ends when the build ends.
build=(unshare --user --map-root-user --mount --pid --fork --kill-child --mount-proc --)
case $layout in
libexec)
	"${clean[@]}" tar -xzf "/build/$name" -C /build || fail "cannot unpack $name"
	exec "${build[@]}" "${clean[@]}" "/build/${name%.tar.gz}/packaging/libexec/build.sh" \
		--source "/build/$name" --out /build/out --jobs "$jobs" "${archs[@]}"
	;;
system)
	# shellcheck disable=SC2016 # bash's own arguments
	exec "${build[@]}" "${clean[@]}" /bin/bash -c 'umask 022 && cd /build &&
		tar -xzf "$1" && exec "${1%.tar.gz}/packaging/build" "$2" "/build/$1" /build "${@:3}"' \
		bash "$name" verify "${archs[@]}"
	;;
esac
