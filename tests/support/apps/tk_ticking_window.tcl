# A Tk window of an odd size, filled with #2080c0, whose counter in the top left corner changes ten times
# a second (so the recorder has damage to grab).
wm title . tk-recorded
wm geometry . 301x201+30+20
. configure -background #2080c0
label .tick -background #2080c0 -foreground white -text 0
place .tick -x 6 -y 6
proc tick {n} {
  .tick configure -text $n
  after 100 [list tick [expr {$n + 1}]]
}
tick 0
