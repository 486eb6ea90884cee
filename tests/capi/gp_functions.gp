\\ GP's functions as a user calls them, after read(): run under gp -q -f from
\\ the build tree, it prints "gp functions: all passed" and nothing else, or
\\ each failure and quits with status 1.
read("gp/lattice_counter.gp");
failures = 0;
check(what, got, want) = if(!(got === want), failures++; print("FAIL ", what, ": ", got, ", want ", want));

\\ The same counts by rows, in GP: Q(n) and the closed disc N(x).
naivequarter(n) = if(n <= 0, 0, sum(a = 0, sqrtint(n - 1), sqrtint(n - 1 - a^2) + 1));
naivedisc(x) = if(x < 0, 0, sum(a = -sqrtint(x), sqrtint(x), 2 * sqrtint(x - a^2) + 1));
for(n = 0, 300, check(Str("latticequarter(", n, ")"), latticequarter(n), naivequarter(n)));
for(x = 0, 300, check(Str("latticedisc(", x, ")"), latticedisc(x), naivedisc(x)));
\\ D(x) by all its columns, and by the fold at sqrt(x) where that is too many.
naivehyperbola(x) = sum(k = 1, x, x \ k);
foldedhyperbola(x) = 2 * sum(k = 1, sqrtint(x), x \ k) - sqrtint(x)^2;
for(x = 0, 300, check(Str("latticehyperbola(", x, ")"), latticehyperbola(x), naivehyperbola(x)));
foreach([10^9, 10^10 + 7, 2^33 + 1], x, check(Str("latticehyperbola(", x, ")"), latticehyperbola(x), foldedhyperbola(x)));
\\ OEIS A057494, past 2^64.
check("latticehyperbola(10^18)", latticehyperbola(10^18), 41600963003695964400);
\\ Rows across many hull edges, against the same sums.
foreach([10^9, 10^10 + 7, 2^33 + 1], n, check(Str("latticequarter(", n, ")"), latticequarter(n), naivequarter(n)); check(Str("latticedisc(", n, ")"), latticedisc(n), naivedisc(n)));

\\ Past what GP sums: the counts that the C interface's test and the
\\ results' table give, and the disc from its four quadrants.
check("latticequarter(2^64 + 1)", latticequarter(2^64 + 1), 14488038920449089332);
check("latticequarter(2^65)", latticequarter(2^65), 2^64 + 10529333764672859648);
check("latticequarter(10^21)", latticequarter(10^21), 785398163429070934313);
check("latticequarter(10^24)", latticequarter(10^24), 785398163398448308670129);
b = 10^22; check("latticedisc(10^22)", latticedisc(b), 4 * (latticequarter(b + 1) - sqrtint(b) - 1) + 1);

\\ Integers only, and every result an integer.
check("type(latticequarter(10))", type(latticequarter(10)), "t_INT");
check("type(latticedisc(0))", type(latticedisc(0)), "t_INT");
check("type(latticehyperbola(0))", type(latticehyperbola(0)), "t_INT");
check("type(latticequarter(2^64 + 1))", type(latticequarter(2^64 + 1)), "t_INT");
check("latticequarter(10/5)", latticequarter(10/5), 3);  \\ GP's 2, a t_INT

\\ Bad input is GP's own error, raised before anything is counted (2^256 - 1
\\ itself is in range; its count would take longer than anyone waits).
error_of(f) = iferr(f(); "no error", E, [errname(E), component(E, 1)]);
foreach([[-1, "e_DOMAIN"], [-2^300, "e_DOMAIN"], [2^256, "e_DOMAIN"], [2^256 + 1, "e_DOMAIN"], [10^80, "e_DOMAIN"], [1/2, "e_TYPE"], [1.0, "e_TYPE"], [10^24 * 1.0, "e_TYPE"], ["10", "e_TYPE"], [t^2, "e_TYPE"], [I, "e_TYPE"], [Mod(3, 7), "e_TYPE"], [[10], "e_TYPE"]], row, check(Str("latticequarter(", row[1], ")"), error_of(() -> latticequarter(row[1])), [row[2], "latticequarter"]); check(Str("latticedisc(", row[1], ")"), error_of(() -> latticedisc(row[1])), [row[2], "latticedisc"]); check(Str("latticehyperbola(", row[1], ")"), error_of(() -> latticehyperbola(row[1])), [row[2], "latticehyperbola"]));

\\ alarm() ends a count of hours as it ends GP's own (Ctrl-C takes the same
\\ road: gp_interrupt), after its second and not at the count's end, and
\\ the functions count on after it. It gives the error rather than raising it.
started = getwalltime();
check("alarm(1, latticehyperbola(10^36))", errname(alarm(1, latticehyperbola(10^36))), "e_ALARM");
check("alarm(1, ...) within 10 s", getwalltime() - started < 10000, 1);
check("latticehyperbola(10) after alarm()", latticehyperbola(10), 27);

if(failures, print(failures, " failures"); quit(1));
print("gp functions: all passed");
quit(0);
