// The stand-ins of this folder are built into one library; each topic has a file.
