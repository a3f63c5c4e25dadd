: lp 0 0 begin dup 10000000 < while dup 3 * 7 mod rot + swap 1+ repeat drop ;
lp 0 .r cr bye
