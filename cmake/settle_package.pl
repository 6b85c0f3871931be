#!/usr/bin/perl
# settle_package.pl PACKAGE: rewrites a package that cpack made, in place, so that its bytes
# depend on nothing but its contents, whatever the file system, account or umask of the build.
#
# A .deb (an ar archive of debian-binary, control.tar.gz and data.tar.gz): every member gets
# mode 0644 and owner 0 (cpack gives them its umask's modes), and the control file's
# Installed-Size is counted as dpkg-gencontrol counts it, from what data.tar holds: each
# regular file and symbolic link in whole KiB, 1 KiB for anything else. cpack adds up the
# sizes the file system gives its folders, 4096 bytes each on ext4, less on tmpfs.
#
# A .zip: the members in the order of their names (cpack takes the order in which the file
# system lists the folder), and owner 0 and group 0 in each member's Unix extra field (cpack
# writes the builder's own).
use strict;
use warnings;
use IO::Compress::Gzip qw(gzip $GzipError);
use IO::Uncompress::Gunzip qw(gunzip $GunzipError);

my $path = shift // die "usage: settle_package.pl PACKAGE\n";
open(my $in, '<:raw', $path) or die "$path: $!\n";
my $bytes = do { local $/; <$in> };
close($in);

if ($path =~ /\.deb$/) {
  $bytes = SettleDeb($bytes);
} elsif ($path =~ /\.zip$/) {
  $bytes = SettleZip($bytes);
} else {
  die "$path: neither a .deb nor a .zip\n";
}
open(my $out, '>:raw', $path) or die "$path: $!\n";
print $out $bytes;
close($out) or die "$path: $!\n";

# The members of an ar archive as [name, header, data]; each header is 60 bytes (the mode in
# octal at byte 40, the size in decimal at byte 48), each member padded to an even length.
sub ArMembers {
  my ($ar) = @_;
  die "not an ar archive\n" unless substr($ar, 0, 8) eq "!<arch>\n";
  my @members;
  for (my $at = 8; $at + 60 <= length $ar;) {
    my $header = substr($ar, $at, 60);
    my $size = substr($header, 48, 10) + 0;
    (my $name = substr($header, 0, 16)) =~ s{/?\s*$}{};
    push @members, [$name, $header, substr($ar, $at + 60, $size)];
    $at += 60 + $size + ($size % 2);
  }
  return @members;
}

# The entries of a tar archive as [header, data]; the size is in octal at byte 124.
sub TarEntries {
  my ($tar) = @_;
  my @entries;
  for (my $at = 0; $at + 512 <= length $tar;) {
    my $header = substr($tar, $at, 512);
    last if $header =~ /^\0{512}$/;
    my $size = oct(substr($header, 124, 12) =~ s/[\0 ]//gr || 0);
    push @entries, [$header, substr($tar, $at + 512, $size)];
    $at += 512 + 512 * int(($size + 511) / 512);
  }
  return @entries;
}

# A tar header with another size, its checksum made again (the sum of its bytes with the
# checksum field counted as spaces).
sub TarHeaderWithSize {
  my ($header, $size) = @_;
  substr($header, 124, 12) = sprintf("%011o\0", $size);
  substr($header, 148, 8) = ' ' x 8;
  my $sum = unpack('%32C*', $header);
  substr($header, 148, 8) = sprintf("%06o\0 ", $sum);
  return $header;
}

sub Gunzipped {
  my ($data) = @_;
  my $plain;
  gunzip(\$data => \$plain) or die "gunzip: $GunzipError\n";
  return $plain;
}

sub SettleDeb {
  my ($deb) = @_;
  my @members = ArMembers($deb);
  my ($data) = grep { $_->[0] eq 'data.tar.gz' } @members;
  die "no data.tar.gz in the package\n" unless $data;
  my $kib = 0;
  for my $entry (TarEntries(Gunzipped($data->[2]))) {
    my $type = substr($entry->[0], 156, 1);
    next if $type =~ /^[xgLK]$/;  # extended headers describe the entry after them
    my $size = $type =~ /^[02\0]$/ ? length $entry->[1] : 0;
    $size = length(substr($entry->[0], 157, 100) =~ s/\0.*//sr) if $type eq '2';
    $kib += $type =~ /^[02\0]$/ ? int(($size + 1023) / 1024) : 1;
  }

  my $ar = "!<arch>\n";
  for my $member (@members) {
    my ($name, $header, $body) = @$member;
    if ($name eq 'control.tar.gz') {
      my $tar = '';
      for my $entry (TarEntries(Gunzipped($body))) {
        my ($entry_header, $entry_data) = @$entry;
        if ((substr($entry_header, 0, 100) =~ s/\0.*//sr) =~ m{^(\./)?control$}) {
          $entry_data =~ s/^Installed-Size: \d+$/Installed-Size: $kib/m
            or die "no Installed-Size in the control file\n";
          $entry_header = TarHeaderWithSize($entry_header, length $entry_data);
        }
        $tar .= $entry_header . $entry_data . ("\0" x ((512 - length($entry_data) % 512) % 512));
      }
      $tar .= "\0" x 1024;
      $tar .= "\0" x ((10240 - length($tar) % 10240) % 10240);
      # No name and no time in the gzip header.
      gzip(\$tar => \$body, -Level => 9, Minimal => 1) or die "gzip: $GzipError\n";
    }
    substr($header, 28, 12) = sprintf("%-6s%-6s", 0, 0);
    substr($header, 40, 8) = sprintf("%-8s", "100644");
    substr($header, 48, 10) = sprintf("%-10d", length $body);
    $ar .= $header . $body . (length($body) % 2 ? "\n" : '');
  }
  return $ar;
}

# An extra field with the Unix owner (ID 0x7875: version, size of the uid, uid, size of the
# gid, gid) made 0 and 0; other fields as they are.
sub ExtraWithoutOwner {
  my ($extra) = @_;
  my $settled = '';
  while (length $extra >= 4) {
    my ($id, $size) = unpack('vv', $extra);
    my $field = substr($extra, 4, $size);
    if ($id == 0x7875 && $size >= 3) {
      my $uid_size = unpack('C', substr($field, 1, 1));
      my $gid_size = unpack('C', substr($field, 2 + $uid_size, 1));
      substr($field, 2, $uid_size) = "\0" x $uid_size;
      substr($field, 3 + $uid_size, $gid_size) = "\0" x $gid_size;
    }
    $settled .= pack('vv', $id, $size) . $field;
    $extra = substr($extra, 4 + $size);
  }
  return $settled . $extra;
}

sub SettleZip {
  my ($zip) = @_;
  # The end of the central directory: 22 bytes and a comment, at the end.
  my $end_at = rindex($zip, "PK\x05\x06");
  die "no end of the central directory\n" if $end_at < 0;
  my ($count, $directory_size, $directory_at) = unpack('x10 v V V', substr($zip, $end_at, 22));
  my @members;
  for (my $at = $directory_at, my $i = 0; $i < $count; ++$i) {
    die "a broken central directory\n" unless substr($zip, $at, 4) eq "PK\x01\x02";
    my ($flags, $packed, $name_size, $extra_size, $comment_size, $local_at) =
      unpack('x8 v x10 V x4 v v v x8 V', substr($zip, $at, 46));
    my $central = substr($zip, $at, 46 + $name_size + $extra_size + $comment_size);
    my $name = substr($central, 46, $name_size);
    my ($local_name_size, $local_extra_size) = unpack('x26 v v', substr($zip, $local_at, 30));
    my $record_size = 30 + $local_name_size + $local_extra_size + $packed;
    # A data descriptor after the data (flag bit 3): 12 bytes, or 16 with its signature.
    if ($flags & 8) {
      $record_size += substr($zip, $local_at + $record_size, 4) eq "PK\x07\x08" ? 16 : 12;
    }
    my $local = substr($zip, $local_at, $record_size);
    substr($local, 30 + $local_name_size, $local_extra_size) =
      ExtraWithoutOwner(substr($local, 30 + $local_name_size, $local_extra_size));
    substr($central, 46 + $name_size, $extra_size) =
      ExtraWithoutOwner(substr($central, 46 + $name_size, $extra_size));
    push @members, [$name, $local, $central];
    $at += length $central;
  }
  my ($records, $directory) = ('', '');
  for my $member (sort { $a->[0] cmp $b->[0] } @members) {
    my ($name, $local, $central) = @$member;
    substr($central, 42, 4) = pack('V', length $records);
    $records .= $local;
    $directory .= $central;
  }
  my $end = substr($zip, $end_at);
  substr($end, 12, 8) = pack('V V', length $directory, length $records);
  return $records . $directory . $end;
}
