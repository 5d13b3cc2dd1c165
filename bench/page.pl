#!/usr/bin/perl
# childcgi's page as a Perl CGI would write it.
use strict;
use warnings;

my %entity = ('&' => '&amp;', '<' => '&lt;', '>' => '&gt;', '"' => '&quot;', "'" => '&#39;', "\n" => "\r\n");
sub shown { my ($v) = @_; $v =~ s/([&<>"'\n])/$entity{$1}/g; return $v; }

binmode STDOUT;
print "Content-Type: Text/Html\r\n\r\n<Html>\r\r\n<Head>\r\r\n<Title>Console Child Process CGI</Title>\r\r\n",
    "</Head>\r\r\n\r\r\n<Body>\r\r\n<Center>Child Process CGI<Center>\r\r\n<BR>\r\r\n\r\r\n<HR>\r\r\n<BR>\r\r\n";
for my $name (qw(REQUEST_METHOD CONTENT_LENGTH QUERY_STRING SERVER_SOFTWARE SERVER_NAME GATEWAY_INTERFACE
                 SERVER_PORT PATH_TRANSLATED REMOTE_HOST REMOTE_ADDR SCRIPT_NAME HTTP_ACCEPT HTTP_ACCEPT_LANGUAGE
                 CONTENT_TYPE SERVER_ADMIN DOCUMENT_ROOT)) {
    print "$name = ", shown(substr($ENV{$name} // '', 0, 256)), "<BR><BR>\r\r\n";
}
my @arguments = ($0, @ARGV);
for my $i (0 .. $#arguments) {
    print "xCommandLine[$i] = ", shown($arguments[$i]), "<BR><BR>\r\r\n";
}
print "</Body>\r\r\n\r\r\n</Html>\r\r\n";
