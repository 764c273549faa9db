# Sourced by every packaging script, which sets $who, its name in messages.
# After arm_signals, each long step runs through run in a process group of
# its own, so that a signal ends all it started before the EXIT trap clears
# the work away; what it starts dies with its parent, even by SIGKILL.

: "${who:?is set by the script that sources prelude.bash}"
libexec=$(realpath -- "${BASH_SOURCE[0]%/*}")

# Text another controls, safe for a terminal; a reader gone away is SIGPIPE, as to echo.
escape() {
	local status=0
	perl -- "$libexec/escape.pl" || status=$?
	((status != 128 + 13)) || kill -PIPE "$$"
	return "$status"
}

# Exits $failure (1 by default); the message may quote what a release holds.
fail() {
	local message="$who: $*"
	escape <<<"$message" >&2 2>/dev/null || LC_ALL=C tr -c '\t\n -~' '?' <<<"$message" >&2
	exit "${failure:-1}"
}

# A closed output would be taken for another's failure; bash may read the script on it.
outputs_open() {
	if ! { : 3>&1; } 2>/dev/null || [[ /dev/fd/1 -ef $0 ]]; then
		echo "$who: standard output is closed; run me with it open (>/dev/null, not >&-)" >&2 || true
		exit "${failure:-1}"
	fi
	if ! : 3>&2 || [[ /dev/fd/2 -ef $0 ]]; then
		echo "$who: standard error is closed; run me with it open (2>/dev/null, not 2>&-)" || true
		exit "${failure:-1}"
	fi
}

# Whether a program can be run, not just found.
have() {
	local path
	path=$(command -v "$1") && [[ -x $path ]]
}

orphan_kill=(setpriv --pdeathsig KILL --)

# A user's build system holds files of other IDs, which only its namespace can remove.
remove() { # dir
	[[ -e $1 ]] || return 0
	if ((EUID == 0)); then
		rm -rf --one-file-system "$1"
	else
		unshare --map-root-user --map-auto rm -rf --one-file-system "$1" 2>/dev/null ||
			rm -rf --one-file-system "$1"
	fi
}

# A work directory, and the scratch and run directories that it names.
remove_work() { # dir
	local run='' note
	note=$(build_path "$1/build" run)
	[[ ! -f $note ]] || run=$(head -n 1 -- "$note")
	if [[ $run == /*/systems/run.?????? && -d $run && ! -L $run && -O $run ]]; then
		remove "$run"
	fi
	remove "$1"
}

# Whether a group is the user's own: the user is in it (PAM or a password may give one
# with no members listed), alone, and it is no one else's primary group.
own_group() { # gid
	local entry members
	[[ " $(id -G) " == *" $1 "* ]] || return 1
	entry=$(getent group "$1") || return 1
	members=${entry##*:}
	[[ -z $members || $members == "$(id -un)" ]] || return 1
	! getent passwd | awk -F: -v gid="$1" -v uid="$EUID" \
		'$4 == gid && $3 != uid { found = 1 } END { exit !found }'
}

# OpenSSH's StrictModes rule, from / down to DIR: the first directory that is
# not the user's or root's, or that group or others can write (unless sticky,
# or the user's own group), and how to mend it.
unsafe_path() { # dir
	local dir path name owner group mode kind
	local -a names
	realpath -e -- "$1" >/dev/null 2>&1 || { echo "$1 does not exist"; return 0; }
	# As named, whose links another could change, and as they lead.
	for dir in "$(realpath -m -s -- "$1")" "$(realpath -e -- "$1")"; do
		path=''
		# Split at / alone: a name may hold a newline.
		IFS=/ read -rd '' -a names < <(printf '%s\0' "${dir#/}")
		for name in '' "${names[@]}"; do
			path+=${name:+/$name}
			read -r owner group mode kind < <(stat -c '%u %g %a %F' -- "${path:-/}") || {
				echo "cannot read the mode of ${path:-/}"
				return 0
			}
			if ((owner != 0 && owner != EUID)); then
				echo "${path:-/} belongs to $(id -un "$owner" 2>/dev/null || echo "user $owner"), \
who could change what it holds; use a directory of your own"
				return 0
			fi
			# A link's mode means nothing; its owner is checked above.
			[[ $kind != "symbolic link" ]] || continue
			((8#$mode & 01000)) && continue
			# With an access control list, the group bits are its mask.
			if ((8#$mode & 02)) || { ((8#$mode & 020)) &&
				{ [[ $(LC_ALL=C ls -ld -- "${path:-/}") == ??????????+* ]] ||
					! own_group "$group"; }; }; then
				echo "others can write in ${path:-/}, and so swap what it holds: chmod go-w ${path:-/}"
				return 0
			fi
		done
	done
}

# The first entry of a tree, links aside, that is not the user's or root's,
# or that others can write.  Its build trees, which git does not read and a
# build may be changing, are left out: release checks build-release itself.
unsafe_tree() { # dir
	local gid own=() found
	for gid in $(id -G); do
		! own_group "$gid" || own+=(! -group "$gid")
	done
	found=$(LC_ALL=C find "$1" -xdev -path "$1/build*" -prune -o ! -type l \
		\( ! -uid 0 ! -uid "$EUID" -o -perm -0002 -o -perm -0020 "${own[@]}" \) \
		-print -quit 2>&1) || { echo "cannot read all of $1: $found"; return 0; }
	[[ -z $found ]] || echo "others can change $found: chmod -R go-w $1, or use a checkout of your own"
}

# The first entry whose access control list lets a named user or group write.
acl_writer() { # path...
	local path
	# Without getfacl, any list at all (ls marks it with a +) is refused.
	if ! have getfacl; then
		for path; do
			LC_ALL=C find "$path" -xdev -path "$path/build*" -prune -o ! -type l -print0
		done | LC_ALL=C xargs -0r ls -ldb -- | awk 'found == "" && substr($1, 11, 1) == "+" {
			found = $NF } END { if (found != "") print found " (getfacl, Debian'"'"'s acl, shows which)" }'
		return
	fi
	for path; do
		LC_ALL=C find "$path" -xdev -path "$path/build*" -prune -o ! -type l -print0
	done | LC_ALL=C xargs -0r getfacl -s -p -P -- 2>/dev/null | awk '
		/^# file: / { file = substr($0, 9) }
		# All read, so that getfacl does not end by SIGPIPE.
		found == "" && /^(default:)?(user|group):[^:]+:.w|^default:other::.w/ { found = file }
		END { if (found != "") print found }'
}

# What another could change of a checkout, before git reads a byte of it.
unsafe_checkout() { # dir
	local problem git file dir
	problem=$(unsafe_path "$1")
	[[ -n $problem ]] || problem=$(acl_problem "$1")
	[[ -n $problem ]] || problem=$(unsafe_tree "$1")
	[[ -z $problem ]] || { echo "$problem" && return 0; }
	git=$1/.git
	if [[ -f $git && ! -L $git ]]; then
		dir=$(sed -n '1s/^gitdir: //p' -- "$git")
		[[ $dir == /* ]] || dir=$1/$dir
		git=$(realpath -e -- "$dir" 2>/dev/null) || {
			echo "$1/.git names $dir, which does not exist"
			return 0
		}
		problem=$(unsafe_git_dir "$git")
		[[ -z $problem ]] || { echo "$problem (the git directory that $1/.git names)" && return 0; }
	fi
	# A worktree's repository, which git reads too.
	if [[ -f $git/commondir ]]; then
		dir=$(head -n 1 -- "$git/commondir")
		[[ $dir == /* ]] || dir=$git/$dir
		dir=$(realpath -e -- "$dir" 2>/dev/null) || {
			echo "$git/commondir names $dir, which does not exist"
			return 0
		}
		problem=$(unsafe_git_dir "$dir")
		[[ -z $problem ]] || { echo "$problem (the git directory that $git/commondir names)" && return 0; }
	fi
	[[ -d $git && ! -L $git ]] || { echo "$1/.git is not a git directory"; return 0; }
	file=$(LC_ALL=C find "$git" -type l -print -quit)
	[[ -z $file ]] || {
		echo "$file is a symbolic link, which git follows wherever it leads: replace it with what it leads to"
		return 0
	}
	git_config_problem "$1"
}

# Of the configuration git_plain reads: each file, and the directory of
# each an include names, read now or not, so that no one can make it later.
git_config_problem() { # dir
	local entries=() i origin key value name file problem status=0
	mapfile -d '' entries < <(git_plain -C "$1" config --list --show-origin --show-scope \
		--includes -z 2>/dev/null)
	wait "$!" || status=$?
	((status == 0)) || {
		echo "git cannot read the configuration of $1: $(git_plain -C "$1" config --list \
			--includes 2>&1 >/dev/null | head -c 1024)"
		return 0
	}
	for ((i = 0; i + 2 < ${#entries[@]}; i += 3)); do
		origin=${entries[i + 1]} key=${entries[i + 2]%%$'\n'*}
		[[ $origin == file:* ]] || continue
		file=${origin#file:}
		[[ $file == /* ]] || file=$1/$file
		problem=$(unsafe_config "$file")
		[[ -z $problem ]] || { echo "$problem (git's configuration)" && return 0; }
		[[ $key == include.path || $key == includeif.*.path ]] || continue
		value=${entries[i + 2]#*$'\n'}
		case $value in
		\~/*) value=${HOME:-/}/${value#'~/'} ;;
		\~*)
			name=${value%%/*}
			value=$(getent passwd "${name#\~}" | cut -d : -f 6)${value#"$name"}
			;;
		/*) ;;
		*) value=$(dirname -- "$file")/$value ;;
		esac
		problem=$(unsafe_path "$(dirname -- "$value")")
		[[ -n $problem || ! -e $value ]] || problem=$(unsafe_config "$value")
		[[ -z $problem ]] || {
			echo "$problem (a file that $file includes in git's configuration)"
			return 0
		}
	done
}

# A file of git's configuration: its path as named, and as its links lead.
unsafe_config() { # file
	local problem
	problem=$(unsafe_path "$(dirname -- "$1")")
	[[ -n $problem ]] || problem=$(unsafe_git_dir "$(realpath -e -- "$1")")
	echo "$problem"
}

unsafe_git_dir() { # path
	local problem
	problem=$(unsafe_path "$(dirname -- "$1")")
	[[ -n $problem ]] || problem=$(acl_problem "$1")
	[[ -n $problem ]] || problem=$(unsafe_tree "$1")
	echo "$problem"
}

acl_problem() { # path
	local file
	file=$(acl_writer "$1") || { echo "cannot read the access control lists in $1"; return 0; }
	[[ -z $file ]] || echo "an access control list lets others write in $file: setfacl -R -b $1"
}

# git with the checkout's configuration alone (git_config_problem's); no hook or fsmonitor.
git_plain() { # git-argument...
	GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c core.fsmonitor=false \
		-c core.hooksPath=/dev/null -c core.attributesFile=/dev/null \
		-c core.excludesFile=/dev/null "$@"
}

# The cache, the user's alone; the XDG rules ignore a relative XDG_CACHE_HOME.
cache_dir() {
	local base=${XDG_CACHE_HOME-} problem cache
	if [[ $base != /* ]]; then
		[[ ${HOME-} == /* ]] || fail "HOME is not set to an absolute path \
(nor XDG_CACHE_HOME), and the build system is kept in \$HOME/.cache/volumes"
		base=$HOME/.cache
	fi
	cache=$base/volumes
	(umask 077 && mkdir -p -- "$base") || fail "cannot make $base"
	problem=$(unsafe_path "$base")
	[[ -z $problem ]] || fail "a cache in $base would not be yours alone: \
$problem; or set XDG_CACHE_HOME to a directory of your own"
	# By the path checked from here on.
	base=$(realpath -e -- "$base") || fail "cannot find $base"
	# A link, even the user's own, would put it wherever it leads.
	[[ ! -L $cache ]] || fail "$cache is a symbolic link, to $(readlink -- "$cache"), \
and the cache must be a directory of its own: remove the link, or set \
XDG_CACHE_HOME to a directory of your own, whose volumes/ then holds the cache"
	(umask 077 && mkdir -p -- "$cache") || fail "cannot make $cache"
	[[ -O $cache ]] ||
		fail "$cache is not yours; remove it, or set XDG_CACHE_HOME to a directory of your own"
	[[ $(stat -c %a -- "$cache") == 700 ]] || chmod 0700 -- "$cache" ||
		fail "cannot make $cache private to you (mode 0700)"
	echo "$cache"
}

# The user (for subuid) or group (for subgid) whose ID is in a range.
holder() { # ids-file start count
	local db=passwd
	[[ $1 != */subgid ]] || db=group
	getent "$db" | awk -F: -v lo="$2" -v n="$3" -v db="$db" \
		'$3 >= lo && $3 < lo + n { print (db == "group" ? "the group " : "") $1 " (" $3 ")"; found = 1; exit }
		END { exit !found }'
}

# What the build system needs of this machine, all named before anything is written.
preflight() {
	local problems=() user ids named start count owner
	[[ -r /proc/self/mountinfo ]] ||
		fail "/proc is not mounted, which the build system needs: mount -t proc proc /proc"
	PATH=/usr/sbin:/usr/bin:/sbin:/bin have pivot_root || problems+=("pivot_root, which makes the \
build system its own root (Debian's util-linux, and from its 2.42 on util-linux-extra)")
	awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo ||
		problems+=("the root directory is not a mount point (as in a plain \
chroot), so mount namespaces cannot make its mounts private: run in a \
container whose root is its mount namespace's own")
	if ((EUID != 0)); then
		user=$(id -un)
		have newuidmap && have newgidmap || problems+=("newuidmap and \
newgidmap, which map a user namespace's other users (Debian's uidmap)")
		# unshare maps the first range by name or uid, mmdebstrap the first
		# by name: one must serve both, and hold IDs up to nogroup's 65534.
		for ids in /etc/subuid /etc/subgid; do
			named='' start='' count=''
			read -r named start count < <(awk -F: -v user="$user" -v uid="$EUID" \
				'$1 == user || $1 == uid { print ($1 == user), $2 + 0, $3 + 0; exit }' \
				"$ids" 2>/dev/null) || true
			if [[ -z $named ]]; then
				problems+=("an entry for $user in $ids")
			elif ((!named)); then
				problems+=("an entry for $user in $ids by name, as mmdebstrap \
reads it, before any for uid $EUID")
			elif ((count < 65536)); then
				problems+=("a range of at least 65536 IDs for $user in $ids, \
to map a Debian system's users and groups: $user's first has $count")
			elif owner=$(holder "$ids" "$start" "$count"); then
				# Whoever has an ID of the build system's could change it.
				problems+=("a range in $ids that no account's ID is in: \
$user's first, $start to $((start + count - 1)), holds $owner's")
			elif owner=$(awk -F: -v user="$user" -v uid="$EUID" -v lo="$start" -v n="$count" \
				'$1 != user && $1 != uid && $2 < lo + n && $2 + $3 > lo { print $1; exit }' \
				"$ids") && [[ -n $owner ]]; then
				problems+=("a range in $ids that is $user's alone: $user's first, \
$start to $((start + count - 1)), meets $owner's")
			fi
		done
		unshare --user true 2>/dev/null || problems+=("user namespaces, which this kernel does not \
let $user make (sysctl kernel.unprivileged_userns_clone or user.max_user_namespaces)")
	fi
	# Which a chroot cannot make.
	((EUID != 0)) || unshare --user --map-root-user true 2>/dev/null || problems+=("a user \
namespace for the build system, which cannot be made here: in a chroot, \
run in a container whose root is its mount namespace's own instead; \
else the kernel forbids them (sysctl user.max_user_namespaces)")
	((${#problems[@]} == 0)) && return
	((EUID != 0)) || fail "${problems[0]}"
	fail "as a user other than root, the build system needs what is missing here:$(
		printf '\n- %s' "${problems[@]}")
or run me as root"
}

# Through a relay of the caller's own, a reader that went away is SIGPIPE
# to the caller, as its own write would be, whatever the step makes of it.
child=
run() { # command...
	local status=0 relay out relayed=0
	exec {out}> >(exec cat)
	relay=$!
	setsid "${orphan_kill[@]}" "$@" >&"$out" {out}>&- &
	child=$!
	exec {out}>&-
	# Quietly: the caller names a signal that ended it.
	wait "$child" 2>/dev/null || status=$?
	wait "$relay" 2>/dev/null || relayed=$?
	((relayed != 128 + 13)) || interrupted PIPE 13
	child=
	return "$status"
}

# In the background, so that bash says nothing of a signal that ends it.
quietly() { # command...
	local status=0
	"$@" &
	wait "$!" 2>/dev/null || status=$?
	return "$status"
}

# A few seconds' grace for what the step started, then SIGKILL.
interrupted() { # signal number
	local tries=0 err
	trap '' INT TERM HUP PIPE
	exec {err}>&2 2>/dev/null
	if [[ -n $child ]]; then
		kill -TERM -- "-$child" 2>/dev/null || true
		while ((tries++ < 100)) && kill -0 -- "-$child" 2>/dev/null; do
			((tries != 50)) || kill -KILL -- "-$child" 2>/dev/null || true
			sleep 0.1
		done
		# Now, or bash would say how it ended once stderr is back.
		kill -0 "$child" 2>/dev/null || wait "$child" || true
	fi
	exec 2>&"$err"
	echo "$who: interrupted by SIG$1" >&2 || true
	exit $((128 + $2))
}
arm_signals() {
	trap 'interrupted INT 2' INT
	trap 'interrupted TERM 15' TERM
	trap 'interrupted HUP 1' HUP
	# SIGPIPE too: what it started ends with it, and nothing of it is left.
	trap 'interrupted PIPE 13' PIPE
}
# For the steps a command runs: its caller names the signal.
quit_on_signals() {
	trap 'exit 130' INT
	trap 'exit 143' TERM
	trap 'exit 129' HUP
}

# The namespaces a release builds in, as a command a word a line: its IDs
# are the user's subordinate ones, or root's free_ids, mapped by idmap.sh.
# The system is made online, with the network.
sealed_namespace() { # work [online]
	local base
	if ((EUID != 0)); then
		printf '%s\n' "${orphan_kill[@]}" unshare --map-users=auto --map-groups=auto
	else
		base=$(free_ids /etc/subuid /etc/subgid) || return 0
		mkdir -p -- "$1/ids" &&
			ln -sf -- "$libexec/idmap.sh" "$1/ids/newuidmap" &&
			ln -sf -- "$libexec/idmap.sh" "$1/ids/newgidmap" || return 0
		printf '%s\n' env "PATH=$1/ids:$PATH" "${orphan_kill[@]}" unshare \
			"--map-users=$base,0,65536" "--map-groups=$base,0,65536"
	fi
	# Changing IDs clears the parent-death signal of --kill-child: given
	# again, so that all of it dies with the one that made it.
	printf '%s\n' -S 0 -G 0 --mount --pid --ipc --uts --cgroup
	[[ ${2-} == online ]] || echo --net
	printf '%s\n' --fork --kill-child -- setpriv --pdeathsig KILL --
}

# The first of a few ranges of 65536 IDs that no account or subordinate range holds.
free_ids() { # subordinate-ranges-file...
	local base file files=()
	for file; do
		[[ ! -r $file ]] || files+=("$file")
	done
	for base in $(seq 1879048192 65536 1880096768); do
		{ getent passwd && getent group; } | awk -F: -v lo="$base" \
			'$3 >= lo && $3 < lo + 65536 { found = 1 } END { exit found }' || continue
		awk -F: -v lo="$base" '$2 < lo + 65536 && $2 + $3 > lo { found = 1 }
			END { exit found }' "${files[@]}" /dev/null || continue
		echo "$base"
		return 0
	done
	return 1
}

# The user and group IDs here of the build system's root.
sealed_root() {
	local user
	if ((EUID == 0)); then
		free_ids /etc/subuid /etc/subgid | sed 's/.*/& &/'
	else
		user=$(id -un)
		printf '%s %s\n' "$(awk -F: -v user="$user" '$1 == user { print $2; exit }' /etc/subuid)" \
			"$(awk -F: -v user="$user" '$1 == user { print $2; exit }' /etc/subgid)"
	fi
}

# Gives a directory to the build system's root.
give() { # dir
	local base
	if ((EUID == 0)); then
		base=$(free_ids /etc/subuid /etc/subgid) && chown -- "$base:$base" "$1"
	else
		unshare --map-root-user --map-auto chown -- 1:1 "$1"
	fi
}

# An entry of a build's work directory: out, the files built; run names the
# build's writes in the cache.
build_path() { # dir out|run
	case $2 in
	out | run) echo "$1/$2" ;;
	*) fail "a build's work directory has no $2" ;;
	esac
}

# Sets jobs, mirror or security from the build's options of release and verify.
build_option() { # option [value]
	case $1 in
	--jobs)
		[[ ${2-} =~ ^[1-9][0-9]*$ ]] ||
			fail "--jobs takes a number of architectures to build at once, not ${2-nothing}"
		# shellcheck disable=SC2034 # the caller's
		jobs=$2
		;;
	--mirror | --security)
		(($# >= 2)) || fail "$1 needs a URL"
		problem=$(archive_url "$2")
		[[ -z $problem ]] || fail "$1: $problem"
		if [[ $1 == --mirror ]]; then mirror=$2; else security=$2; fi
		;;
	esac
}

# How many architectures build at once, as build.sh runs them.
at_once() { # jobs count
	local n=$(($1 < $2 ? $1 : $2))
	if ((n == 1)); then echo "1 architecture"; else echo "$n architectures"; fi
}

header() { # name value [name value...]
	while (($# >= 2)); do
		printf '   %-15s %s\n' "$1:" "$2"
		shift 2
	done
}

# What in a directory is not a regular file by a name no shell or sha256sum misreads.
not_plain_files() { # dir
	find "$1" -mindepth 1 -maxdepth 1 \( ! -type f -o ! -name '[A-Za-z0-9]*' \
		-o -name '*[!A-Za-z0-9._+~-]*' \) -printf '%P\n'
}

# Written by bash, which names why a write failed, as sha256sum does not.
write_sums() { # dir
	local sums
	sums=$(cd -- "$1" && LC_ALL=C sha256sum -- *.tar.gz *.deb *.buildinfo) || return
	(cd -- "$1" && set -o noclobber && printf '%s\n' "$sums" >SHA256SUMS)
}

# The last line of messages, without bash's script and line.
cause() { sed -n '$s/^.*: line [0-9]*: //p' <<<"$1"; } # messages

cache_value() { sed -n "s/^$2:[A-Z]*=//p" -- "$1/CMakeCache.txt"; } # build-dir name

# The architectures, in release order, and their fields by the names of the
# header line of packaging/architectures, as cmake/architectures.cmake reads it.
architectures() { table_field '' debian; }
architecture_column() { table_field '' "$1"; } # field: that field of each architecture
architecture() { [[ -n $1 ]] && table_field "$1" "$2"; } # debian-name field
table_field() { # debian-name (empty: every line) field
	LC_ALL=C awk -F'\t' -v arch="$1" -v want="$2" '
		/^#/ {
			if (!header && /\t/) {
				header = 1
				sub(/^# */, "")
				for (i = 1; i <= NF; i++) {
					if ($i == "debian") key = i
					if ($i == want) n = i
				}
			}
			next
		}
		key && n && (arch == "" || $key == arch) { print $n; found = 1 }
		END { exit !found }' "$libexec/../architectures"
}

# The Debian release every release is built in: its glibc is the oldest
# still supported, so the static executables ask the least of the kernel.
build_suite() { echo bookworm; }
# What the build system holds, a package a line.
system_packages() {
	local arch
	printf '%s\n' g++ make cmake libgtest-dev locales dpkg-dev lintian qemu-user-static
	for arch in $(architectures); do
		[[ $arch == amd64 ]] || echo "g++-$(architecture "$arch" triplet)"
	done
}
# What is wrong with a URL of --mirror or --security, one word of apt's sources.
archive_url() { # url
	[[ $1 =~ ^(https?|file):// ]] || {
		echo "$(printf %q "$1") is not an http://, https:// or file:// URL"
		return 0
	}
	[[ $1 =~ ^[A-Za-z0-9._~:/?%@!\$\&\'()*+,\;=-]+$ ]] ||
		echo "$(printf %q "$1") holds what apt's sources cannot take as one word"
	# Where others could swap a local archive, they would choose the versions;
	# one that is not there, apt names.
	if [[ $1 == file:* && -e $(archive_path "$1") ]]; then
		local problem
		problem=$(unsafe_path "$(archive_path "$1")")
		[[ -z $problem ]] || echo "the archive $1 must be one that no one else can change: $problem"
	fi
}
# A file: URL's path, as apt reads it.
archive_path() { local path=${1#file://}; printf '%b' "${path//%/\\x}"; }
# archive.sh's and system.sh's options, a word a line, for the archive named
# (not held to Valid-Until, as a snapshot could not be) or apt's; else none.
archive_options() { # mirror security
	local mirror=${1:-$("$libexec/mirror.sh")} security=${2:-$("$libexec/mirror.sh" security)}
	if [[ -z $mirror || -z $security ]]; then
		echo "$who: apt names no Debian archive and security archive here (apt-get update fetches \
what they say they are): name them with --mirror URL --security URL" >&2
		return 0
	fi
	printf '%s\n' --mirror "$mirror" --security "$security"
	[[ -z $1 && -z $2 ]] || echo --any-date
}
# apt's sources, a line each; none without both archives (mmdebstrap takes its own).
system_sources() { # mirror security
	local suite
	[[ -n $1 && -n $2 ]] || return 0
	suite=$(build_suite)
	printf '%s\n' "deb $1 $suite main" "deb $1 $suite-updates main" "deb $2 $suite-security main"
}
# The system of some package versions in the cache, by their hash and its root's ID here.
system_tree() { # cache versions-file
	local key suite uid
	suite=$(build_suite)
	key=$({ echo "$suite" && cat -- "$2"; } | sha256sum)
	read -r uid _ < <(sealed_root)
	echo "$1/systems/$suite-${key:0:16}-$uid"
}
