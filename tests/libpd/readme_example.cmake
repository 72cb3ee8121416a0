# cmake -DREADME=FILE -DEXAMPLE=FILE -P readme_example.cmake: fails unless the
# README holds the example file, word for word, in a code block.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "```c\n${example}```" at)
if(at LESS 0)
  message(FATAL_ERROR "${README} does not hold ${EXAMPLE} word for word in a ```c block")
endif()
