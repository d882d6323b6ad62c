# The outlet hydrograph of the example basin, drawn by run.sh in examples/output from the files
# it extracts there: hourly_q.txt (routed discharge at the outlets of subbasins 1, 2 and 3 in
# m3/s), daily_p.txt (basin precipitation in mm per day) and hourly_snow.txt (basin snow
# storage in mm). Time stamps are the start of each hour or day.
set terminal pngcairo size 1000,700 font "Sans,11"
set output "hydrograph.png"
set timefmt "%Y-%m-%d-%H"
set xdata time
set format x "%d %b"
set xtics 7*86400
set mxtics 7
set grid xtics ytics
set multiplot
hour = 3600

# Upper panel: precipitation bars hanging from the top and the snow storage.
set size 1, 0.35
set origin 0, 0.65
set key at graph 0.99, 0.36 right opaque box
set lmargin 10
set rmargin 10
set bmargin 0
set tmargin 2
set format x ""
set title "Example basin, 124.7 km2: precipitation, snow storage and discharge at the outlet, 1 March - 11 April 2001"
set ylabel "precipitation (mm/day)"
set yrange [70:0]
set ytics 20
set y2label "snow storage (mm)"
set y2range [0:100]
set y2tics 20
set style fill solid 0.6 border -1
plot "daily_p.txt" using (timecolumn(1, "%Y-%m-%d") + 12*hour):2:(0.8*24*hour) with boxes lc rgb "#3070c0" title "basin precipitation (daily)", \
     "hourly_snow.txt" using (timecolumn(1) + hour):2 axes x1y2 with lines lw 2 lc rgb "#909090" title "basin snow storage"

# Lower panel: routed discharge.
unset title
set size 1, 0.63
set origin 0, 0
set tmargin 0
set offsets 0, 0, 1, 0
set bmargin 4
set format x "%d %b"
set xlabel "date (2001)"
set ylabel "discharge (m3/s)"
set yrange [0:*]
set ytics autofreq
unset y2label
unset y2tics
set key at graph 0.01, 0.97 left top Left reverse opaque box
plot "hourly_q.txt" using (timecolumn(1) + hour):4 with lines lw 2 lc rgb "#c03020" title "outlet (subbasin 3, whole basin)", \
     "hourly_q.txt" using (timecolumn(1) + hour):2 with lines lw 1 lc rgb "#208040" title "outlet of subbasin 1 (upper valley)", \
     "hourly_q.txt" using (timecolumn(1) + hour):3 with lines lw 1 lc rgb "#d08000" title "outlet of subbasin 2 (east tributary)"
unset multiplot
