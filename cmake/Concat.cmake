# cmake -DOUT=FILE "-DPARTS=A|B|..." -P Concat.cmake: FILE is the parts one
# after the other.
string(REPLACE "|" ";" parts "${PARTS}")
file(WRITE ${OUT}.tmp "")
foreach(part ${parts})
  file(READ ${part} text)
  file(APPEND ${OUT}.tmp "${text}\n")
endforeach()
file(RENAME ${OUT}.tmp ${OUT})
