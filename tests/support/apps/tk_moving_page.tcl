# A Tk window that never holds still: a page of text lines and coloured bars in a canvas, moved up three
# rows every 20 ms and wrapped at its end, as a page scrolling steadily. 480x320 at (20, 20).
wm title . tk-moving-page
wm geometry . 480x320+20+20
font create pagefont -family {DejaVu Sans} -size 10
set pitch 22
set lines 40
canvas .c -width 480 -height 320 -borderwidth 0 -highlightthickness 0 -background white
pack .c -fill both -expand 1
for {set i 0} {$i < $lines} {incr i} {
  set y [expr {6 + $i * $pitch}]
  if {$i % 6 == 2} {
    .c create rectangle 16 $y 460 [expr {$y + 14}] -outline {} \
        -fill [lindex {#d04040 #40a040 #4060d0} [expr {$i % 3}]]
  } else {
    .c create text 16 $y -anchor nw -font pagefont -fill black \
        -text "Line $i: [string repeat "moving page $i " [expr {$i % 3 + 2}]]"
  }
}
proc step {} {
  set span [expr {$::lines * $::pitch}]
  .c move all 0 -3
  foreach id [.c find all] {
    lassign [.c coords $id] x y
    if {$y < -$::pitch} {.c move $id 0 $span}
  }
  after 20 step
}
step
