# Shared by release and verify, which set $who, their name in messages.
# Each long step runs in a process group of its own, so that SIGINT,
# SIGTERM or SIGHUP ends everything it started before the EXIT trap clears
# the work away; the command then says which signal stopped it and exits
# with 128 and the signal's number.

fail() {
	echo "$who: $*" >&2
	exit 1
}

# Whether a program can be run, not just found.
have() {
	local path
	path=$(command -v "$1") && [[ -x $path ]]
}

# Removes a work directory.  A user's build system holds files of the
# user namespace's other users, which only that namespace can remove.
remove() { # dir
	if ((EUID == 0)); then
		rm -rf --one-file-system "$1"
	else
		unshare --map-root-user --map-auto rm -rf --one-file-system "$1"
	fi
}

child=
run() { # command...
	local status=0
	setsid "$@" &
	child=$!
	wait "$child" || status=$?
	child=
	return "$status"
}

interrupted() { # signal number
	local tries=0
	trap '' INT TERM HUP
	if [[ -n $child ]]; then
		kill -TERM -- "-$child" 2>/dev/null || true
		wait "$child" 2>/dev/null || true
		while kill -0 -- "-$child" 2>/dev/null; do
			((++tries < 100)) || kill -KILL -- "-$child" 2>/dev/null || true
			sleep 0.1
		done
	fi
	echo "$who: interrupted by SIG$1" >&2
	exit $((128 + $2))
}
trap 'interrupted INT 2' INT
trap 'interrupted TERM 15' TERM
trap 'interrupted HUP 1' HUP
