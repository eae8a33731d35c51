package QavXs;
use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
XSLoader::load('QavXs', $VERSION);

1;
