# A Tk window that prints "key <keysym>" for every key it gets; "ready" once it is mapped.
wm title . tk-keys
wm geometry . 300x200+40+40
bind . <KeyPress> {puts "key %K"; flush stdout}
update
puts ready
flush stdout
