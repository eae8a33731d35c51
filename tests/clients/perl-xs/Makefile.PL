use strict;
use warnings;
use ExtUtils::MakeMaker;

WriteMakefile(
    NAME         => 'QavXs',
    VERSION_FROM => 'lib/QavXs.pm',
    ABSTRACT     => 'a small XS module built by QAV Make',
    AUTHOR       => 'QAV Make authors',
    LICENSE      => 'mit',
);
