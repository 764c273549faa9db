#!/usr/bin/perl
# Whether a build's whole test suite ran and passed, by the files ctest and
# GoogleTest write: every test either lists ran and passed, none skipped,
# each of the test program's its one test by its own report (a filter or
# sharding in the environment would let each run none, and pass).
#
# Usage: whole-suite.pl CTEST-LIST JUNIT GTEST-LIST
#   CTEST-LIST: ctest --show-only=json-v1; JUNIT: ctest --output-junit;
#   GTEST-LIST: the test program's --gtest_list_tests --gtest_output=json:FILE
use strict;
use warnings;
use JSON::PP;
use XML::LibXML;

my $usage = "usage: whole-suite.pl CTEST-LIST JUNIT GTEST-LIST\n";
if (@ARGV == 1 && $ARGV[0] eq '--help') {
	print $usage;
	exit 0;
}
@ARGV == 3 or die $usage;
my ($ctest_list, $junit, $gtest_list) = @ARGV;

sub input { # file
	open(my $in, '<:raw', $_[0]) or die "whole-suite: cannot read $_[0]: $!\n";
	return $in;
}
sub json { # file
	my ($file) = @_;
	my $in = input($file);
	local $/;
	return eval { decode_json(<$in>) } //
		die "whole-suite: $file is not JSON: $@";
}
sub xml { # file
	my ($file) = @_;
	my $in = input($file);
	return eval { XML::LibXML->load_xml(IO => $in) } //
		die "whole-suite: $file is not XML: $@";
}
sub attribute { # element name
	return $_[0]->getAttribute($_[1]) // '';
}
# Whether a test's own report holds its one test, run and passed.
sub ran_one { # report name
	my ($report, $name) = @_;
	my @cases = -f $report ? xml($report)->findnodes('//testcase') : ();
	return @cases == 1 &&
		attribute($cases[0], 'classname') . '.' .
		attribute($cases[0], 'name') eq $name &&
		attribute($cases[0], 'status') eq 'run' &&
		attribute($cases[0], 'result') eq 'completed' &&
		!$cases[0]->exists('failure | skipped');
}

my %listed = map { $_->{name} => $_ } @{json($ctest_list)->{tests}};
my %passed;
for my $case (xml($junit)->findnodes('/testsuite/testcase')) {
	next if attribute($case, 'status') ne 'run' || $case->exists('failure | skipped');
	$passed{attribute($case, 'name')} = 1;
}
my @faults;
my @failed = grep { !$passed{$_} } sort keys %listed;
push @faults, "these tests that ctest lists did not run and pass: @failed" if @failed;
my @unlisted = grep { !$listed{$_} } sort keys %passed;
push @faults, "$junit holds tests that ctest does not list: @unlisted" if @unlisted;

my @wanted;
for my $suite (@{json($gtest_list)->{testsuites}}) {
	push @wanted, map { "$suite->{name}.$_->{name}" } @{$suite->{testsuite}};
}
push @faults, "the test program lists no tests" if !@wanted;
my (@missing, @unreported, @empty);
for my $name (@wanted) {
	my $test = $listed{$name};
	if (!$test) {
		push @missing, $name;
		next;
	}
	my ($report) = map { /^--gtest_output=xml:(.+)$/s ? $1 : () } @{$test->{command}};
	if (!defined $report) {
		push @unreported, $name;
	} elsif (!ran_one($report, $name)) {
		push @empty, $name;
	}
}
push @faults, "ctest lacks these tests that the test program lists: @missing" if @missing;
push @faults, "ctest runs these tests without a report of their own" .
	" (gtest_discover_tests' XML_OUTPUT_DIR): @unreported"
	if @unreported;
push @faults, "these tests did not run their one test, or it failed: @empty" if @empty;

print STDERR "whole-suite: $_\n" for @faults;
exit(@faults ? 1 : 0);
