# Pixels in: paper sizes and page geometry, the PNM/PAM reader, and the
# libvips and Ghostscript adapters (Linux).
