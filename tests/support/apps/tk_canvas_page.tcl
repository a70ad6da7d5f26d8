# A tall page in a Tk canvas: text lines and coloured bars on a white background, scrolled by wheel
# bindings as a Tk program writes them (Tk 8.6 gives the canvas none), one unit a notch, a unit being a
# tenth of the view. The view is 400x300 at (0, 0); the same page unscrolled, as the reference, is at
# (500, 0). Prints "ready <page height>" once both are drawn. With "live" the scrolled page's text lines
# show a counter that changes every 20 ms, as a live dashboard does, so the page never holds still.
# "height=N" makes the page N pixels tall (1290, a whole number of notches past the view, by default);
# "gaps" leaves a blank band of 230 rows, taller than a step of the loop, after every eighth line.
wm geometry . 400x300+0+0
font create pagefont -family {DejaVu Sans} -size 10
set height 1290
set gaps [expr {"gaps" in $argv}]
foreach arg $argv {regexp {^height=(\d+)$} $arg -> height}
proc page {c h} {
  canvas $c -width 400 -height $h -borderwidth 0 -highlightthickness 0 -background white \
      -scrollregion [list 0 0 400 $::height] -confine 1
  set y 10
  for {set i 0} {$i < 50} {incr i; incr y 25} {
    if {$::gaps && $i % 8 == 7} {incr y 230}
    if {$y + 16 >= $::height} break
    if {$i % 7 == 3} {
      $c create rectangle 20 $y 380 [expr {$y + 16}] -fill [lindex {#d04040 #40a040 #4060d0} [expr {$i % 3}]] \
          -outline {}
    } else {
      set id [$c create text 20 $y -anchor nw -font pagefont -fill black \
          -text "Item $i: [string repeat "canvas$i " [expr {$i % 4 + 1}]]"]
      lappend ::lines($c) $id "Item $i: "
    }
  }
}
page .c 300
pack .c -fill both -expand 1
bind .c <Button-4> {%W yview scroll -1 units}
bind .c <Button-5> {%W yview scroll 1 units}
proc tick {n} {
  foreach {id text} $::lines(.c) {.c itemconfigure $id -text "$text$n [expr {$n * 7919 % 100000}]"}
  after 20 [list tick [expr {$n + 1}]]
}
if {"live" in $argv} {tick 0}
toplevel .ref
page .ref.c $height
pack .ref.c
wm geometry .ref +500+0
update
puts "ready [winfo height .ref.c]"
flush stdout
