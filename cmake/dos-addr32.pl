# Filters compiler-generated AT&T assembly for a 16-bit code segment (see dos-compile): puts
# "addr32" before instructions that would otherwise get 16-bit addressing. Inline assembly
# (between #APP and #NO_APP) is left as written.
use strict;
use warnings;

my $in_app = 0;
while (my $line = <>) {
  if ($line =~ /^#APP/) { $in_app = 1; }
  elsif ($line =~ /^#NO_APP/) { $in_app = 0; }
  elsif (!$in_app && $line =~ /^\t([a-z][a-z0-9]*)(?:[\t ](.*))?$/ && $1 ne 'addr32') {
    my ($op, $args) = ($1, defined $2 ? $2 : '');
    my $fix = 0;
    if ($op =~ /^(rep|repz|repe|repnz|repne)$/ || $op =~ /^(movs|stos|lods|scas|cmps|ins|outs)[bwl]?$/) {
      # A string instruction, alone or after its repeat prefix: SI, DI and CX are 16-bit.
      my $full = "$op $args";
      $fix = 1 if $full =~ /\b(movs|stos|lods|scas|cmps|ins|outs)[bwl]?\b/;
    } elsif ($op =~ /^xlat/) {
      $fix = 1;
    } elsif ($op !~ /^\./) {
      my $branch = $op =~ /^(j[a-z]+|call[lw]?|loop[a-z]*)$/;
      for my $operand (split_operands($args)) {
        next if $operand eq '' || $operand =~ /^[\$%]/;
        if ($branch) {
          # A direct branch names a label; only an indirect one (*) reads memory.
          next unless $operand =~ /^\*/;
          next if $operand =~ /^\*%/;
        }
        my $memory = $operand;
        $memory =~ s/^\*//;
        $memory =~ s/^%[a-z]s://;
        # No register inside the parentheses, or none at all: an absolute address.
        $fix = 1 if $memory !~ /\(/ || $memory =~ /\(\s*(,|\))/;
      }
    }
    $line = "\taddr32 $op" . ($args ne '' ? " $args" : '') . "\n" if $fix;
  }
  print $line;
}

# Splits an operand list at the commas outside parentheses.
sub split_operands {
  my ($s) = @_;
  my @out;
  my $depth = 0;
  my $cur = '';
  for my $c (split //, $s) {
    if ($c eq '(') { $depth++; }
    elsif ($c eq ')') { $depth--; }
    if ($c eq ',' && $depth == 0) { push @out, $cur; $cur = ''; next; }
    $cur .= $c;
  }
  push @out, $cur;
  s/^\s+|\s+$//g for @out;
  return @out;
}
