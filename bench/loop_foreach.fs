: lf 0 10000000 0 do i 3 * 7 mod + loop ;
lf 0 .r cr bye
