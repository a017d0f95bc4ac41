// The native io module: the plug-in entry point and the dispatch of its calls.
