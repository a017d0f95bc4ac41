run --frobnicate script.vx
