#!/bin/sh
# Regenerates tests/data/exif_expected.tsv: what exiftool reports for the real
# photos, put in the form of our EXIF rows, so test_exif_rows_real can compare
# without running exiftool. Kept for reference; run it only when the photos change:
#
#   tests/data/make-exif-expected.sh [TESTDATA_DIR] > tests/data/exif_expected.tsv
#
# Made with exiftool 12.57 (Debian libimage-exiftool-perl).
#
# exiftool options:
#   -n                  numbers as stored (no print conversion): Orientation 6, not "Rotate 90 CW"
#   -a -G1              every copy of a tag, named by its directory; only IFD0 and ExifIFD are
#                       kept (our rows come from the main image's directories, never the
#                       thumbnail's IFD1 nor maker notes)
#   -charset exif=Latin EXIF text decoded as Latin-1, as we decode it
#
# Columns: file (relative to the testdata folder), tag, how to compare (text,
# trimmed or number, below), value.
# Tabs, line breaks and backslashes in a value are written \t, \n, \r, \\.
#
# How our rows map to exiftool's values:
#   Make             "Digicam manufacturer"       trimmed: exiftool drops trailing blanks from
#   Model            "Digicam model"              trimmed  these strings (its RawConv), our rows keep
#   DateTimeOriginal "Original date/time (...)"   trimmed  them; so our row without its trailing
#                                                 whitespace must equal exiftool's string exactly
#   ISO              "CCD sensitivity (ISO)"      text: our row shows the first value only,
#                                                 so the first of exiftool's values
#   Orientation      "Orientation of the camera"  text: exiftool's number turned into our
#                                                 table's text (a code outside 1..8 as the number)
#   FNumber          "F-number"                   text: our pattern "0.0", made here from
#                                                 exiftool's quotient (ties away from zero)
#   ExposureTime     "Exposure time (sec)"        number: our row is a reduced fraction
#                                                 ("1/350", "2 97/100"), exiftool gives the
#                                                 quotient to 10 significant digits; the test
#                                                 reads our fraction as a number and allows
#                                                 a relative difference of 1e-9
#   FocalLength      "Actual focal length (mm)"   number: our row has up to 15 significant
#                                                 digits, exiftool's 10; compared as above
set -eu
dir=${1:-"$(dirname "$0")/../../../shared/testdata"}
cd "$dir"
find . -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sed 's|^\./||' | LC_ALL=C sort |
exiftool -q -q -m -j -a -G1 -n -charset exif=Latin -@ - \
    -IFD0:Make -IFD0:Model -IFD0:Orientation -IFD0:FNumber -IFD0:ExposureTime -IFD0:ISO \
    -IFD0:FocalLength -IFD0:DateTimeOriginal \
    -ExifIFD:Make -ExifIFD:Model -ExifIFD:Orientation -ExifIFD:FNumber -ExifIFD:ExposureTime \
    -ExifIFD:ISO -ExifIFD:FocalLength -ExifIFD:DateTimeOriginal |
perl -MJSON::PP -e '
    my @orientation = (undef,
        "Top/left-hand side (Normal)",
        "Top/right-hand side (Mirror horizontal)",
        "Bottom/right-hand side (Rotate 180)",
        "Bottom/left-hand side(Mirror vertical)",
        "Left-hand side/top (Mirror horizontal and rotate 90 CCW)",
        "Right-hand side/top (Rotate 90 CW)",
        "Right-hand side/bottom (Mirror horizontal and rotate 90 CW)",
        "Left-hand side/bottom (Rotate 90 CCW)");
    my @tags = qw(Make Model DateTimeOriginal ISO Orientation FNumber ExposureTime FocalLength);
    sub esc { my $s = shift; $s =~ s/\\/\\\\/g; $s =~ s/\t/\\t/g; $s =~ s/\n/\\n/g; $s =~ s/\r/\\r/g; $s }
    binmode STDOUT, ":encoding(UTF-8)";
    local $/; my $json = <STDIN>;
    my $files = JSON::PP->new->utf8->decode($json);
    print "# file\ttag\tcompare\tvalue\n";
    for my $f (sort { $a->{SourceFile} cmp $b->{SourceFile} } @$files) {
        for my $tag (@tags) {
            for my $group (qw(IFD0 ExifIFD)) {
                next unless exists $f->{"$group:$tag"};
                my $v = $f->{"$group:$tag"};
                my ($how, $out) = ("text", "$v");
                if ($tag eq "Make" or $tag eq "Model" or $tag eq "DateTimeOriginal") {
                    $how = "trimmed";
                } elsif ($tag eq "ISO") {
                    ($out) = split / /, "$v";
                } elsif ($tag eq "Orientation") {
                    $out = ($v =~ /^\d+$/ && $v >= 1 && $v <= 8) ? $orientation[$v] : "$v";
                } elsif ($tag eq "FNumber") {
                    # exiftool prints the quotient to 10 digits, so a half written there is
                    # a true half of the stored fraction: round it away from zero.
                    $out = sprintf("%.1f", $v + ($v < 0 ? -1e-9 : 1e-9));
                } elsif ($tag eq "ExposureTime" or $tag eq "FocalLength") {
                    $how = "number";
                }
                print join("\t", $f->{SourceFile}, $tag, $how, esc($out)), "\n";
            }
        }
    }
'
