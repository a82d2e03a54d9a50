# Draws the magnitude of a spectrum, in dB against the bin index, to a PNG.
#
#   gnuplot -c examples/plot-spectrum.gp spectrum.txt spectrum.png
#
# The spectrum is a complex sample file in text form as spektra writes it:
# one record per line, real part then imaginary part. Line k (from 0) is
# bin k. 0 dB is a magnitude of 1; since the forward result is divided by
# N, a cosine of amplitude A on an exact bin shows as two lines of A/2.

if (ARGC < 2) {
    print "usage: gnuplot -c plot-spectrum.gp spectrum.txt picture.png"
    exit status 1
}

# The text form keeps six decimals, so nothing below 1e-6 is known: magnitudes
# under that (exact zeros included, whose logarithm has no value) sit on a
# floor just beneath it instead of dropping out of the picture.
least = 1e-7
db(re, im) = 20 * log10(sqrt(re**2 + im**2) > least ? sqrt(re**2 + im**2) : least)

# Bins run from 0 to N-1; the stems rise from just below the quietest bin.
stats ARG1 using (db($1, $2)) nooutput
bins = STATS_records
bottom = 10 * floor(STATS_min / 10) - 10

set terminal pngcairo size 800,450 font "sans,10"
set output ARG2
set title sprintf("Spectrum of %s (%d bins)", ARG1, bins) noenhanced
set xlabel "bin index k"
set ylabel "magnitude (dB)"
set grid
set key off
set xrange [-0.5 : bins - 0.5]
set yrange [bottom : 5]
plot ARG1 using 0:(bottom):(0):(db($1, $2) - bottom) with vectors nohead lw 2 lc rgb "#1f5f9f", \
     ''   using 0:(db($1, $2)) with points pt 7 ps 0.6 lc rgb "#1f5f9f"
