#!/usr/bin/env bash
# Writes OUT/volumes-<version>.buildinfo, in Debian's form, over the source
# release and the packages in OUT: this system's Debian release, every
# package in it and the environment, which holds nothing of the machine.
# The Version is as BUILD-DIR, one of the build trees, was configured;
# --dates gives the archive's dates ("suite date" a line).
#
# Usage: buildinfo.sh --out DIR --build BUILD-DIR [--dates FILE] ARCH...
set -euo pipefail
who=buildinfo
# shellcheck source=prelude.bash
. "$(dirname -- "$0")/prelude.bash"

usage="usage: buildinfo.sh --out DIR --build BUILD-DIR [--dates FILE] ARCH..."
out='' build='' dates=''
while (($#)); do
	case $1 in
	--help) echo "$usage"; exit 0 ;;
	--out | --build | --dates)
		(($# >= 2)) || fail "$1 needs a file or directory"
		printf -v "${1#--}" %s "$2"
		shift 2
		;;
	-*) fail "unknown option $1; $usage" ;;
	*) break ;;
	esac
done
archs=("$@")
[[ -d $out && -f $build/CMakeCache.txt && ${#archs[@]} -gt 0 ]] || fail "$usage"
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
revision=$(cache_value "$build" VOLUMES_DEBIAN_REVISION)
. /etc/os-release
cd "$out"
mapfile -t files < <(printf '%s\n' *.tar.gz *.deb | LC_ALL=C sort)
checksums() { # command
	local file
	for file in "${files[@]}"; do
		printf ' %s %s %s\n' "$("$1" "$file" | cut -d ' ' -f 1)" "$(stat -c %s "$file")" "$file"
	done
}
{
	echo "Format: 1.0"
	echo "Source: volumes"
	echo "Binary: volumes"
	echo "Architecture: source ${archs[*]}"
	echo "Version: $version-$revision"
	echo "Checksums-Md5:"
	checksums md5sum
	echo "Checksums-Sha1:"
	checksums sha1sum
	echo "Checksums-Sha256:"
	checksums sha256sum
	echo "Build-Origin: $(dpkg-vendor --query Vendor)"
	echo "Build-Architecture: $(dpkg-architecture -qDEB_BUILD_ARCH)"
	echo "Build-Distribution: $VERSION_CODENAME"
	if [[ -n $dates ]]; then
		echo "Build-Archive-Dates:"
		sed 's/^/ /' -- "$dates"
	fi
	echo "Installed-Build-Depends:"
	dpkg-query -W -f '${db:Status-Abbrev} ${Package} (= ${Version})\n' |
		sed -n 's/^ii  */ /p' | LC_ALL=C sort | sed '$!s/$/,/'
	echo "Environment:"
	env -0 | LC_ALL=C sort -z | while IFS= read -r -d '' variable; do
		case ${variable%%=*} in
		PWD | OLDPWD | SHLVL | _) ;;
		*) printf ' %s="%s"\n' "${variable%%=*}" "${variable#*=}" ;;
		esac
	done
} >"volumes-$version.buildinfo"
