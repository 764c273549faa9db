#!/usr/bin/env bash
# Asks the Debian archive, --mirror and --security (as mirror.sh finds them,
# or as the user names them), which package versions a release's build
# system is made of, with apt's own state in --state, apart from this
# machine's.  With --newest, FILE gets the newest versions of the system
# (prelude.bash's system_packages, with the essential and required
# packages and what they depend on), "package version" a line, sorted;
# with --lacking, it gets the lines of WANTED, in that form, whose version
# the archive does not have, and FOREIGN the names of WANTED that are none
# of the system's packages.  --dates FILE gets the Date of each Release
# file read, "suite date" a line, as a buildinfo records it.  --any-date
# takes an archive whose Release files are past their Valid-Until, as a
# dated snapshot is.
#
# Usage: archive.sh --state DIR --mirror URL --security URL [--any-date]
#                   [--dates FILE] (--newest FILE | --lacking WANTED FILE FOREIGN)
set -euo pipefail
export LC_ALL=C
umask 077
who=archive
# shellcheck source=prelude.bash
. "$(dirname -- "$0")/prelude.bash"
quit_on_signals

usage="usage: archive.sh --state DIR --mirror URL --security URL [--any-date] \
[--dates FILE] (--newest FILE | --lacking WANTED FILE FOREIGN)"
state='' mirror='' security='' any_date=false dates='' newest='' wanted='' lacking='' foreign=''
while (($#)); do
	case $1 in
	--help)
		echo "$usage"
		exit 0
		;;
	--state | --mirror | --security | --dates | --newest)
		(($# >= 2)) || fail "$1 needs a value; $usage"
		case $1 in
		--state) state=$2 ;;
		--mirror) mirror=$2 ;;
		--security) security=$2 ;;
		--dates) dates=$2 ;;
		--newest) newest=$2 ;;
		esac
		shift 2
		;;
	--lacking)
		(($# >= 4)) || fail "--lacking needs WANTED, FILE and FOREIGN; $usage"
		wanted=$2 lacking=$3 foreign=$4
		shift 4
		;;
	--any-date)
		any_date=true
		shift
		;;
	*) fail "$usage" ;;
	esac
done
[[ -n $state && -n $mirror && -n $security && (-n $newest || -n $lacking) ]] ||
	fail "$usage"

suite=$(build_suite)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -r $keyring ]] || fail "there is no $keyring to check the archive's \
signatures with; on Debian: sudo apt-get install debian-archive-keyring"
# An apt of its own, under STATE as its root directory: nothing of this
# machine's apt configuration, which may pin, proxy or filter, only what
# is written there, with STATE/apt.conf, which whoever asks the same
# archive again can use as APT_CONFIG.
mkdir -p -- "$state"/etc/apt/{apt.conf.d,preferences.d,sources.list.d} \
	"$state"/var/lib/apt/lists/partial "$state"/var/cache/apt/archives/partial \
	"$state"/var/lib/dpkg || fail "cannot make apt's state in $state"
: >"$state/var/lib/dpkg/status"
system_sources "$mirror" "$security" | sed "s|^deb |deb [signed-by=$keyring] |" \
	>"$state/etc/apt/sources.list"
arch=$(dpkg --print-architecture)
{
	printf 'Dir "%s/";\n' "$state"
	printf 'APT::Architecture "%s";\nAPT::Architectures { "%s"; };\n' "$arch" "$arch"
	printf 'Acquire::Languages "none";\nAPT::Sandbox::User "%s";\n' "$(id -un)"
	! $any_date || printf 'Acquire::Check-Valid-Until "false";\n'
} >"$state/apt.conf"
export APT_CONFIG=$state/apt.conf
apt=("${orphan_kill[@]}" apt-get -q)
said=$("${apt[@]}" update 2>&1) || fail "apt-get update from $mirror and \
$security failed: $(grep -E '^(E|W): ' <<<"$said" | head -n 5)"
# apt says what it could not fetch as a warning, and goes on.
[[ $said != *$'\nW: '* && $said != *$'\nE: '* ]] || fail "apt-get update \
from $mirror and $security did not get every index: $(grep -E '^(E|W): ' \
	<<<"$said" | head -n 5)"

if [[ -n $dates ]]; then
	for release in "$state"/var/lib/apt/lists/*_InRelease; do
		perl -MDpkg::Control -e '
			my $c = Dpkg::Control->new(type => CTRL_REPO_RELEASE);
			$c->load($ARGV[0]) or exit 1;
			print "$c->{Codename} $c->{Date}\n";' -- "$release"
	done | sort >"$dates" || fail "cannot read the Release files in $state"
fi

# The newest versions of the system, as apt would install them into an
# empty one.
newest() { # file
	local packages
	mapfile -t packages < <(system_packages)
	"${apt[@]}" -s install --no-install-recommends '?essential' '?priority(required)' \
		apt "${packages[@]}" >"$state/simulated" 2>&1 ||
		fail "apt cannot make the $suite system from $mirror: $(grep '^E: ' \
			"$state/simulated" | head -n 5)"
	sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p' "$state/simulated" | sort >"$1"
	[[ -s $1 ]] || fail "apt names no package of the $suite system"
}
[[ -z $newest ]] || newest "$newest"

if [[ -n $lacking ]]; then
	# What the system does not hold, at any version, is no build's: its
	# packages would run their scripts as the system is made.
	newest "$state/own"
	comm -23 <(cut -d ' ' -f 1 -- "$wanted" | sort -u) <(cut -d ' ' -f 1 -- "$state/own") \
		>"$foreign"
	mapfile -t names < <(cut -d ' ' -f 1 -- "$wanted")
	# Every version the archive has of each, "package version" a line.
	"${orphan_kill[@]}" apt-cache madison -- "${names[@]}" 2>/dev/null |
		awk -F' [|] ' '{ gsub(/ /, "", $1); gsub(/ /, "", $2); print $1, $2 }' |
		sort -u >"$state/offered"
	comm -23 -- "$wanted" "$state/offered" >"$lacking"
fi
