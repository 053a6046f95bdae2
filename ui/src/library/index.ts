// What other features use of this feature.
export { AddLibraryDialog, RootSeriesDialog } from "./AddLibraryDialog";
export { library, quietRescan, useLibraryState, useRootIsWebdav } from "./controller";
export { seriesThumbUrls, useCovers } from "../components/libraryCovers";
export { showFolder, type FolderNotices } from "./showFolder";
export { deleteSeries as trashPaths, downloadRoot, includeList, lastComponent, libraryBytes, libraryRoots, openFolder, pickFolder } from "./store";
export { genresOf } from "./visible";
