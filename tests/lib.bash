# What the checks of tests/reproducible/ share; each sources it, and sets
# `name` first.  Each check runs alone: it makes its own work directory
# (its first argument, or build-reproducible/NAME in this checkout) and
# its own clones, and leaves nothing behind.  Any further arguments are
# the architectures its releases make, where it makes more than amd64.
# shellcheck shell=bash

case ${1-} in
--help)
	sed -n 's/^# Usage: /usage: /p' -- "$0"
	exit 0
	;;
-*)
	sed -n 's/^# Usage: /usage: /p' -- "$0" >&2
	exit 2
	;;
esac
root=$(realpath -- "$(dirname -- "${BASH_SOURCE[0]}")/..")
work=$(realpath -m -- "${1:-$root/build-reproducible/$name}")
# shellcheck disable=SC2034 # for the checks that source this
archs=("${@:2}")

fail() {
	echo "$name: $*" >&2
	exit 1
}
# Each step with the time the check has run so far, so that a slow one
# shows in a log.
step() {
	echo "== $* ($SECONDS s in)"
}
note() {
	echo "$name: note: $*"
}

# Runs a command that must fail, and checks that its messages say why.
# What it said is left in $said.
said=
refused() { # pattern command...
	local pattern=$1
	shift
	if said=$("$@" 2>&1); then
		fail "$* succeeded; it must fail with: $pattern"
	fi
	[[ $said == *"$pattern"* ]] ||
		fail "$* failed without saying: $pattern; it said: $said"
	echo "refused: $pattern"
}
# Runs a command with a descriptor closed.
without() { # fd command...
	local fd=$1
	shift
	"$@" {fd}>&-
}
# Runs a command with a directory mounted read-only on a path, in a mount
# namespace of its own, which no mount outlives.
read_only() { # dir path command...
	# shellcheck disable=SC2016 # sh's own arguments
	unshare --mount --propagation private \
		sh -c 'mount --bind -o ro "$1" "$2" && shift 2 && exec "$@"' sh "$@"
}
# Sends a release SIGTERM, which must end it: it gives what it runs 5 s
# to end, kills it, waits up to 5 s more, and clears its work away.  The
# wait bounds a hang, not that time, which a loaded machine stretches.
terminate() { # pid
	local i
	kill -TERM "$1"
	for ((i = 0; i < 1200; i++)); do
		kill -0 "$1" 2>/dev/null || return 0
		sleep 0.1
	done
	fail "release still runs 120 s after SIGTERM"
}
# bash's own lines on what a signal ended, which the command says itself.
job_lines() { # log
	grep -E '^(Terminated|Killed|Hangup|Interrupt)$|: line [0-9]+: +[0-9]+ ' -- "$1"
}

# What a run has begun, from the files in which it records it: release's
# stages (progress, in its work directory), an architecture's steps
# (upper/build/logs/ARCH.steps in the directory of the build's writes,
# which build/run there names), or verify's stages.
release_file() { # checkout file-in-its-work
	find -H "$1/build-release" -mindepth 1 -maxdepth 1 -name '.work.*' \
		-printf "%p/$2\n" 2>/dev/null
}
steps_file() { # checkout arch
	local note run
	while read -r note; do
		run=$(head -n 1 -- "$note" 2>/dev/null) && echo "$run/upper/build/logs/$2.steps"
	done < <(release_file "$1" build/run)
}
verify_file() { # pid file-in-its-work
	local fd dir
	for fd in /proc/"$1"/fd/*; do
		dir=$(readlink -- "$fd") || continue
		[[ $dir != */verify.* || ! -d $dir ]] || echo "$dir/$2"
	done
}
# How long a release may take to begin a step: on a new machine of two
# cores, beside the other checks, it may first wait for the system to be
# made, or make it.
# shellcheck disable=SC2034 # for the checks that source this
patience=2400
# Waits up to SECONDS until a command that runs, PID, has begun STAGE, as
# the files that the command given names record it; fails once PID has
# ended.
await() { # pid stage log seconds command...
	local pid=$1 stage=$2 log=$3 seconds=$4 files i
	shift 4
	for ((i = 0; i < seconds * 5; i++)); do
		mapfile -t files < <("$@")
		((${#files[@]} == 0)) || ! grep -qsx -- "$stage" "${files[@]}" || return 0
		kill -0 "$pid" 2>/dev/null || fail "it ended before it began $stage: $(tail -n 20 -- "$log")"
		sleep 0.2
	done
	fail "it did not begin $stage in $seconds s: $(tail -n 5 -- "$log")"
}
# Runs a command, and leaves in FILE what the files that the command
# NAMER names last held while it ran: what a release records, it removes
# as it ends.
recording() { # file namer... -- command...
	local file=$1 namer=() pid status=0 files
	shift
	while [[ $1 != -- ]]; do
		namer+=("$1")
		shift
	done
	shift
	: >"$file"
	"$@" &
	pid=$!
	while kill -0 "$pid" 2>/dev/null; do
		mapfile -t files < <("${namer[@]}")
		if ((${#files[@]})) && cat -- "${files[@]}" >"$file.new" 2>/dev/null; then
			mv -- "$file.new" "$file"
		fi
		sleep 0.05
	done
	wait "$pid" || status=$?
	return "$status"
}

# Whatever runs in a build system has its root, its directory or its
# command line under one of these, once what was ended has had 60 s to go
# (a bound on a hang: on a loaded machine it may take more than a moment).
left_running() { # dir...
	local process dir found i
	for ((i = 0; i < 300; i++)); do
		found=$(for process in /proc/[0-9]*; do
			for dir; do
				if [[ $(readlink "$process/root" 2>/dev/null) == "$dir"/* ||
					$(readlink "$process/cwd" 2>/dev/null) == "$dir"/* ]] ||
					tr '\0' ' ' 2>/dev/null <"$process/cmdline" | grep -qF "$dir/"; then
					echo "${process#/proc/}: $(tr '\0' ' ' 2>/dev/null <"$process/cmdline")"
				fi
			done
		done)
		[[ -n $found ]] || return 0
		sleep 0.2
	done
	echo "$found"
}
# The namespaces of a command's processes that are not this check's own,
# one a line: what a build system runs in, while it runs.
own_namespaces() { # pid
	local process kind mine
	for process in "$1" $(descendants "$1"); do
		for kind in pid net; do
			mine=$(readlink "/proc/self/ns/$kind")
			readlink "/proc/$process/ns/$kind" 2>/dev/null | grep -vxF -- "$mine" || true
		done
	done | sort -u
}
# Whatever still runs in one of those namespaces, once what was ended has
# had 10 s to go: by what it runs in, not by where.
left_in() { # namespace...
	local process found i
	(($#)) || return 0
	for ((i = 0; i < 50; i++)); do
		found=$(for process in /proc/[0-9]*; do
			if readlink "$process"/ns/{pid,net} 2>/dev/null | grep -qxF -f <(printf '%s\n' "$@"); then
				echo "${process#/proc/}: $(tr '\0' ' ' 2>/dev/null <"$process/cmdline")"
			fi
		done)
		[[ -n $found ]] || return 0
		sleep 0.2
	done
	echo "$found"
}
# Nothing of a release that has ended runs in CHECKOUT or DIRs, and it
# left no work behind.
nothing_left() { # checkout [dir...]
	local left
	left=$(left_running "$@")
	[[ -z $left ]] || fail "processes left running: $left"
	left=$(find -H "$1/build-release" -mindepth 1 -maxdepth 1 -name '.work.*')
	[[ -z $left ]] || fail "release left its work behind: $left"
}

# What is mounted under the work directory, deepest first: left there, rm
# would go into a bind mount, which is on the same file system.
unmount_work() {
	local point points=()
	while read -r _ _ _ _ point _; do
		point=$(printf '%b' "$point")
		[[ $point != "$work"/* ]] || points+=("$point")
	done </proc/self/mountinfo
	while read -r point; do
		while mountpoint -q "$point"; do
			umount -l "$point"
		done
	done < <(((${#points[@]} == 0)) || printf '%s\n' "${points[@]}" | LC_ALL=C sort -ru)
}

# Every process that PID started, and what they started.
descendants() { # pid
	local child
	for child in $(pgrep -P "$1"); do
		echo "$child"
		descendants "$child"
	done
}
# Whether any of these processes still runs (not a zombie).
running() { # pid...
	local state
	state=$(ps -o stat= -p "$(IFS=,; echo "$*")" 2>/dev/null) || return 1
	grep -qv '^Z' <<<"$state"
}

# What a check started in a process group of its own (beside), and what
# it has to undo (the names of functions, run last first), at its end.
beside=() undo=()
cleanup() {
	local status=$? i group procs
	# Stopped, as by SIGTERM, it ends what it ran in the foreground too,
	# which has 20 s to clear its own work away.
	if ((status != 0)); then
		mapfile -t procs < <(descendants "$$")
		if ((${#procs[@]})); then
			kill -TERM "${procs[@]}" 2>/dev/null || true
			for ((i = 0; i < 200; i++)); do
				running "${procs[@]}" || break
				sleep 0.1
			done
			kill -KILL "${procs[@]}" 2>/dev/null || true
		fi
	fi
	for group in "${beside[@]}"; do
		kill -TERM -- "-$group" 2>/dev/null || true
		for ((i = 0; i < 300; i++)); do
			kill -0 -- "-$group" 2>/dev/null || break
			((i != 200)) || kill -KILL -- "-$group" 2>/dev/null || true
			sleep 0.1
		done
	done
	for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
		"${undo[i]}" || true
	done
	unmount_work || true
	[[ -z ${GNUPGHOME-} ]] || rm -rf -- "$GNUPGHOME"
	exit "$status"
}
trap cleanup EXIT
# Only a directory that a check made is cleared away for the next.
if [[ -e $work && ! -e $work/.volumes-check && -n $(ls -A -- "$work" 2>/dev/null) ]]; then
	trap - EXIT
	fail "$work is not a check's work directory, and is not empty: name another"
fi
unmount_work
rm -rf --one-file-system -- "$work"
mkdir -p -- "$work"
: >"$work/.volumes-check"

# A clone of the commit this checkout is at.
# Its own files: nothing a check does to its clone reaches the checkout's.
clone() { # dir [git-clone-option...]
	git clone -q --no-hardlinks "${@:2}" "$root" "$1"
}
# A commit in a clone, by a check.
commit() { # clone git-commit-option...
	git -C "$1" -c user.name=check -c user.email=check@example.org commit -q "${@:2}"
}
# The name of the release in a checkout's build-release.
release_name() { # checkout
	(cd -- "$1/build-release" && echo volumes-*)
}

# A throwaway signing key, in a GNUPGHOME of its own, with two signing
# subkeys: the one that gpg would not choose by itself is in $subkey.
# Its public key is in $work/release.gpg; another's in $work/else.gpg.
signing_key() {
	local primary chosen
	GNUPGHOME=$(mktemp -d)
	export GNUPGHOME
	gpg --batch --passphrase '' --quick-gen-key \
		'volumes release check <release@example.org>' default default never \
		2>/dev/null
	primary=$(gpg --with-colons --list-secret-keys release@example.org |
		awk -F: '$1 == "fpr" { print $10; exit }')
	for _ in 1 2; do
		gpg --batch --passphrase '' --quick-add-key "$primary" ed25519 sign never 2>/dev/null
	done
	chosen=$(echo | gpg --batch --status-fd 2 --local-user "$primary" --detach-sign 2>&1 >/dev/null |
		sed -n 's/^\[GNUPG:\] SIG_CREATED \([^ ]* \)\{5\}//p')
	subkey=$(gpg --with-colons --list-secret-keys "$primary" | awk -F: -v chosen="$chosen" '
		$1 == "ssb" { signs = $12 ~ /s/ }
		$1 == "fpr" { if (signs && $10 != chosen) { print $10; exit } signs = 0 }')
	[[ -n $subkey ]] || fail "the key $primary has no signing subkey but $chosen"
	gpg --batch --passphrase '' --quick-gen-key \
		'someone else <else@example.org>' default default never 2>/dev/null
	gpg --export release@example.org >"$work/release.gpg"
	gpg --export else@example.org >"$work/else.gpg"
}
