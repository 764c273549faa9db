#!/usr/bin/perl
# Copies standard input to standard output as text a terminal only shows:
# control characters (C0 but tab and newline, DEL, C1 raw or in UTF-8), the
# bidirectional controls, U+2028, U+2029 and bytes that are not valid UTF-8
# become \xHH or \uHHHH; printable UTF-8 and backslashes pass, so that text
# filtered twice is filtered once.  It writes each read at once, holding
# back at most a character cut at its end, whatever the length of a line.
#
# Usage: escape.pl <in >out
use strict;
use warnings;

if (@ARGV) {
	my $help = $ARGV[0] eq '--help';
	print { $help ? *STDOUT : *STDERR } "usage: escape.pl <in >out\n";
	exit($help ? 0 : 2);
}
binmode STDIN, ':raw';
binmode STDOUT, ':raw';
$| = 1;

# A whole character of valid UTF-8: no overlong form, surrogate or code
# point past U+10FFFF.
my $multibyte = qr/
	  [\xc2-\xdf][\x80-\xbf]
	| \xe0[\xa0-\xbf][\x80-\xbf]
	| [\xe1-\xec\xee\xef][\x80-\xbf]{2}
	| \xed[\x80-\x9f][\x80-\xbf]
	| \xf0[\x90-\xbf][\x80-\xbf]{2}
	| [\xf1-\xf3][\x80-\xbf]{3}
	| \xf4[\x80-\x8f][\x80-\xbf]{2}
/x;

sub code_point {
	my @bytes = unpack 'C*', shift;
	my $lead = shift @bytes;
	my $point = $lead & (@bytes == 1 ? 0x1f : @bytes == 2 ? 0x0f : 0x07);
	$point = ($point << 6) | ($_ & 0x3f) for @bytes;
	return $point;
}

sub shown {
	my ($char) = @_;
	return sprintf '\\x%02x', ord $char if length $char == 1;
	my $point = code_point($char);
	return sprintf '\\u%04x', $point
		if $point <= 0x9f
		or $point == 0x061c
		or $point == 0x200e || $point == 0x200f
		or $point >= 0x2028 && $point <= 0x202e
		or $point >= 0x2066 && $point <= 0x2069;
	return $char;
}

sub escape {
	my ($text) = @_;
	$text =~ s/\G([\t\n\x20-\x7e]*+)($multibyte|[\x00-\x08\x0b-\x1f\x7f-\xff])/$1 . shown($2)/ge;
	return $text;
}

my $held = '';
while (1) {
	my $read = sysread STDIN, my $chunk, 65536;
	defined $read or die "escape.pl: cannot read: $!\n";
	last if $read == 0;
	$chunk = $held . $chunk;
	# The start of a character that the next read may finish.
	$held = $chunk =~ s/([\xc2-\xdf]|[\xe0-\xef][\x80-\xbf]?|[\xf0-\xf4][\x80-\xbf]{0,2})\z//
		? $1 : '';
	print escape($chunk) or die "escape.pl: cannot write: $!\n";
}
print escape($held) or die "escape.pl: cannot write: $!\n";
