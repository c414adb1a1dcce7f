# test sources of this area
