#!/usr/bin/perl
# Prints a field of a buildinfo as Debian's parser reads it, a line each;
# Installed-Build-Depends as "package version".  Exits 1 where the file is
# not one control paragraph, 2 where it has no such field.
#
# Usage: buildinfo.pl FILE FIELD
use strict;
use warnings;
use Dpkg::Control;
use Dpkg::Deps;

if (@ARGV == 1 && $ARGV[0] eq '--help') {
	print "usage: buildinfo.pl FILE FIELD\n";
	exit 0;
}
@ARGV == 2 or die "usage: buildinfo.pl FILE FIELD\n";
my ($file, $name) = @ARGV;
my $control = Dpkg::Control->new(type => CTRL_FILE_BUILDINFO, allow_pgp => 0);
eval { $control->load($file) } or exit 1;
exists $control->{$name} or exit 2;
my $value = $control->{$name};
if ($name eq 'Installed-Build-Depends') {
	my $deps = deps_parse($value, reduce_arch => 0, union => 0) or exit 1;
	for my $dep ($deps->get_deps()) {
		$dep->isa('Dpkg::Deps::Simple') && defined $dep->{relation} &&
			$dep->{relation} eq '=' or exit 1;
		print "$dep->{package} $dep->{version}\n";
	}
	exit 0;
}
$value =~ s/^\n//;
print map { s/^ //r . "\n" } split /\n/, $value;
