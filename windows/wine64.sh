# Sourced by the Windows legs: wine64 COMMAND... runs a 64-bit Windows program through the 64-bit
# loader. Where Wine can also run 32-bit programs (wine32:i386 installed), plain `wine` is the
# 32-bit loader, and a 64-bit prefix made by the other one does not start under it; the 64-bit
# legs therefore name the 64-bit loader wherever the distribution has one.
# WINE64 is the same as a command prefix, for callers that run it through env.
if [ -x /usr/lib/wine/wine64 ]; then
  WINE64=(env WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64)
else
  WINE64=(wine)
fi
wine64() { "${WINE64[@]}" "$@"; }
