use strict;
use warnings;
use Test::More tests => 2;
use QavXs;

is(QavXs::add(2, 3), 5, 'adds');
is(QavXs::add(-7, 7), 0, 'adds negatives');
