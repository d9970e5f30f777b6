// input_synth (windows): filled by its owner
