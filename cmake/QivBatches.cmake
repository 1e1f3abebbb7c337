# qiv_compile_in_batches(target): the target's sources compile in batches of eight, so one
# compiler run parses JUCE's headers once for eight files (a fresh build does about a quarter of
# the work). File-local names (anonymous namespaces) of one batch share one scope and must not
# clash: a shared constant belongs in a header, and a file that must stay alone gets the source
# property SKIP_UNITY_BUILD_INCLUSION.
function(qiv_compile_in_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()
