# The integer core of the render library: print modes and the option
# policy, separation, halftone, the job writer.
