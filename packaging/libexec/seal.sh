#!/usr/bin/env bash
# Release's last step, which speaks as release: the directory --built, still the one of
# --device-inode (stat's %d:%i) whenever it is read or moved, and of plain files alone,
# gets a SHA256SUMS, signed with --sign KEY, and is moved to DEST; one there is refused,
# or with --replace moved to --aside and removed once the new one is in place.  Unsigned
# where signing fails, and it exits 1.  --check only checks that DEST can take one.
#
# --recover puts back what a --replace stopped short left in ASIDE into its empty place in
# --releases; or where the release that replaced it is there (ASIDE.of names it), it is
# removed; else it is kept beside, as NAME.old[.N].
#
# Usage: seal.sh --built DIR --device-inode DEV:INO --into DEST [--label TEXT]
#                [--replace --aside DIR] [--sign KEY [--key-label TEXT]] [--progress FILE]
#        seal.sh --check --into DEST [--label TEXT] [--replace]
#        seal.sh --recover ASIDE --releases DIR
set -euo pipefail
export LC_ALL=C
umask 022
who=release
# shellcheck source=prelude.bash
. "$(dirname -- "$0")/prelude.bash"
quit_on_signals

usage="usage: seal.sh --built DIR --device-inode DEV:INO --into DEST [--label TEXT] \
[--replace --aside DIR] [--sign KEY [--key-label TEXT]] [--progress FILE]
       seal.sh --check --into DEST [--label TEXT] [--replace]
       seal.sh --recover ASIDE --releases DIR"
built='' made='' dest='' label='' aside='' key='' key_label='' progress=/dev/null
check=false replace=false recover='' releases=''
declare -A variable=([--built]=built [--into]=dest [--label]=label [--aside]=aside [--sign]=key
	[--key-label]=key_label [--progress]=progress [--recover]=recover [--releases]=releases)
while (($#)); do
	case $1 in
	--help) echo "$usage"; exit 0 ;;
	--built | --into | --label | --aside | --sign | --key-label | --progress | --recover | --releases)
		[[ $# -ge 2 && -n $2 ]] || fail "$1 needs a value; $usage"
		printf -v "${variable[$1]}" %s "$2"
		shift 2
		;;
	--device-inode)
		[[ ${2-} =~ ^[0-9]+:[0-9]+$ ]] ||
			fail "--device-inode takes DEV:INO, as stat -c %d:%i prints them, not ${2-nothing}"
		made=$2
		shift 2
		;;
	--check) check=true; shift ;;
	--replace) replace=true; shift ;;
	*) fail "unknown argument $1; $usage" ;;
	esac
done
if [[ -n $recover ]]; then
	[[ -n $releases ]] || fail "--recover needs --releases; $usage"
	[[ -e $recover || -L $recover ]] || exit 0
	name='' made=''
	[[ ! -f $recover.of ]] || read -r made name <"$recover.of" || true
	[[ $made =~ ^[0-9]+:[0-9]+$ && $name =~ ^volumes-[A-Za-z0-9._+~-]+$ ]] || made='' name=''
	# Moved aside before it was recorded: its buildinfo names it.
	if [[ -z $name && -d $recover && ! -L $recover ]]; then
		mapfile -t named < <(find "$recover" -mindepth 1 -maxdepth 1 -type f \
			-name 'volumes-*.buildinfo' -printf '%P\n')
		((${#named[@]} != 1)) || [[ ! ${named[0]} =~ ^(volumes-[A-Za-z0-9._+~-]+)\.buildinfo$ ]] ||
			name=${BASH_REMATCH[1]}
	fi
	dest=$releases/${name:-volumes}
	trap '' INT TERM HUP PIPE
	if [[ -n $name && ! -e $dest && ! -L $dest ]]; then
		said=$(mv -T -- "$recover" "$dest" 2>&1) ||
			fail "cannot put back the old release that an interrupted --replace \
left in $recover: $said"
		echo "release: put back the old release $dest, which an interrupted --replace had moved aside" >&2
	elif [[ -n $made && $(stat -c %d:%i -- "$dest" 2>/dev/null) == "$made" ]]; then
		remove "$recover" || fail "cannot remove $recover, the old release \
that $dest replaced, which an interrupted --replace left"
	else
		kept=$dest.old n=0
		while [[ -e $kept || -L $kept ]]; do
			kept=$dest.old.$((++n))
		done
		said=$(mv -T -- "$recover" "$kept" 2>&1) ||
			fail "cannot keep the old release that an interrupted --replace left in $recover: $said"
		echo "release: kept the old release that an interrupted --replace had \
moved aside as $kept, as $dest holds another; move it away or remove it" >&2
	fi
	rm -f -- "$recover.of"
	exit 0
fi
[[ -n $dest ]] || fail "$usage"
$check || [[ -n $built && -n $made ]] || fail "$usage"
! $replace || $check || [[ -n $aside ]] || fail "--replace needs --aside; $usage"
# Used once it has entered the built directory.
for path in built dest aside progress; do
	[[ -z ${!path} || ${!path} == /* ]] || printf -v "$path" %s "$PWD/${!path}"
done
label=${label:-$dest/}
releases=$(dirname -- "$dest")

publishable() { # what to say of one there already
	local blocked
	[[ -e $dest || -L $dest ]] || return 0
	$replace || fail "$label holds a release already$1; move it away, or replace it with --replace"
	blocked=$(find "$dest" -type d ! -writable -print -quit 2>&1) || blocked=$dest
	[[ -z $blocked && -w $releases ]] ||
		fail "the old release cannot be replaced: ${blocked:-$releases} is not writable"
}
if $check; then
	publishable ''
	exit 0
fi

unmoved() { # path
	[[ $(stat -c %d:%i -- "$1" 2>/dev/null) == "$made" ]] ||
		fail "$built is no longer the directory that release made for the \
build: another was moved there, so release hashes and signs nothing in it"
}
cd -- "$built" || fail "cannot enter $built"
unmoved .
# Through a link, what is hashed or written would be another's.
odd=$(find . -mindepth 1 -maxdepth 1 ! -type f -printf '%P\n')
[[ -z $odd ]] || fail "the build left in $built what is not a regular file, \
which release does not hash or sign: ${odd//$'\n'/ }"
odd=$(not_plain_files .)
[[ -z $odd ]] || fail "the build left in $built files whose names are not \
plain, which release does not hash or sign: ${odd//$'\n'/ }"
# What SHA256SUMS would not name would be published unhashed.
odd=$(find . -mindepth 1 -maxdepth 1 ! -name '*.tar.gz' ! -name '*.deb' \
	! -name '*.buildinfo' -printf '%P\n')
[[ -z $odd ]] || fail "the build left in $built what is not part of a \
release, which release does not hash or sign: ${odd//$'\n'/ }"
said=$(write_sums . 2>&1) || fail "writing SHA256SUMS failed: $(cause "$said")"
signed=true
if [[ -n $key ]]; then
	echo sign >>"$progress"
	echo "== signing SHA256SUMS with ${key_label:-$key}"
	unmoved "$built"
	# A key that signed up front may not now (an expired passphrase): the
	# build is kept, to be signed by hand.
	# shellcheck disable=SC2016 # sh's own
	run sh -c 'set -o noclobber && exec gpg --batch --local-user "$1" --armor \
		--detach-sign <SHA256SUMS >SHA256SUMS.asc' sh "$key" || {
		rm -f SHA256SUMS.asc
		signed=false
	}
fi
chmod 0644 -- ./*
chmod 0755 .
# A signal between the two moves would lose both releases: it waits, as the moves do.
caught=
trap 'caught=130' INT
trap 'caught=143' TERM
trap 'caught=129' HUP
trap 'caught=141' PIPE
move() { (trap '' INT TERM HUP PIPE && exec mv -T -- "$1" "$2"); } # from to
unmoved "$built"
echo publish >>"$progress"
# Checked again, as one may have appeared meanwhile.
publishable ", which appeared while this one was built"
if [[ -e $dest || -L $dest ]]; then
	echo "== replacing the old release $label"
	# Whatever stops it from here on, --recover knows what to do.
	said=$(set -o noclobber && echo "$made ${dest##*/}" 2>&1 >"$aside.of") ||
		fail "cannot record where the old release goes back: $said"
	move "$dest" "$aside" || fail "moving the old release aside failed"
	if ! move "$built" "$dest"; then
		move "$aside" "$dest" ||
			fail "replacing the old release failed, and so did putting it back: it is in $aside"
		fail "replacing the old release failed; the old one is back in place"
	fi
	remove "$aside" && rm -f -- "$aside.of" ||
		echo "release: note: cannot remove the old release from $aside" >&2
else
	move "$built" "$dest" || fail "moving the release into place failed"
fi
if ! $signed; then
	echo "release: signing SHA256SUMS failed, so $label holds the release unsigned; sign it with:
gpg --local-user $key --armor --detach-sign --output \
$(printf %q "$dest/SHA256SUMS.asc") $(printf %q "$dest/SHA256SUMS")" >&2
fi
if [[ -n $caught ]]; then
	echo "release: wrote $label, then stopped by SIG$(kill -l "$caught")" >&2
	exit "$caught"
fi
$signed || exit 1
[[ -n $key ]] || echo "release: not signed: SHA256SUMS.asc is written with --sign KEY"
echo "release: wrote $label"
